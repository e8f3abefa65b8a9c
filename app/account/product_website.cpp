/*
 * Returns web and e-mail addresses taken from macros that the build may define. Each macro must
 * expand to a quoted string literal, because QStringLiteral builds its text at compile time and
 * accepts no variable.
 */
#include "app/account/product_website.h"

#ifndef NP_PRIVACY_POLICY_URL
#define NP_PRIVACY_POLICY_URL ""
#endif
#ifndef NP_TERMS_OF_SERVICE_URL
#define NP_TERMS_OF_SERVICE_URL ""
#endif
#ifndef NP_SECURITY_CONTACT_EMAIL
#define NP_SECURITY_CONTACT_EMAIL ""
#endif
#ifndef NP_SUPPORT_EMAIL
#define NP_SUPPORT_EMAIL ""
#endif

namespace np {

QUrl privacyPolicyUrl()
{
    return QUrl(QStringLiteral(NP_PRIVACY_POLICY_URL));
}

QUrl termsOfServiceUrl()
{
    return QUrl(QStringLiteral(NP_TERMS_OF_SERVICE_URL));
}

QString securityContactEmail()
{
    return QStringLiteral(NP_SECURITY_CONTACT_EMAIL);
}

QString supportEmail()
{
    return QStringLiteral(NP_SUPPORT_EMAIL);
}

} // namespace np
