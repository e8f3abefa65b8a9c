#pragma once

#include <QString>
#include <QUrl>

namespace np {

// The product's public web pages and contact addresses, fixed when the
// application is built.
QUrl privacyPolicyUrl();
QUrl termsOfServiceUrl();
// The bare e-mail address that receives security issue reports.
QString securityContactEmail();
// The bare e-mail address of the product's support.
QString supportEmail();

} // namespace np
