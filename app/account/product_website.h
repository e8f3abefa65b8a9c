#pragma once

#include <QUrl>

namespace np {

// The product's public web pages, fixed when the application is built.
QUrl privacyPolicyUrl();
QUrl termsOfServiceUrl();

} // namespace np
