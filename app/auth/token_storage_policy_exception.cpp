/*
 * Builds the error raised when tokens cannot be stored securely; unavailable() fixes its code and
 * text and passes on the caller's source location.
 */
#include "app/auth/token_storage_policy_exception.h"

namespace np {

// The base class is initialised first, so what() is composed from code and message before the
// member initialisers move them away.
TokenStoragePolicyException::TokenStoragePolicyException(QString code, QString message,
                                                         np::SourceLocation site)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString())
    , ThrowSite(site)
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

QString TokenStoragePolicyException::toString() const
{
    return m_code + QStringLiteral(": ") + m_message;
}

TokenStoragePolicyException TokenStoragePolicyException::unavailable(np::SourceLocation site)
{
    return TokenStoragePolicyException(
        QStringLiteral("secure_storage_unavailable_release_fallback_forbidden"),
        QStringLiteral("Secure token storage is unavailable and release-mode fallback is forbidden. Use a "
                       "secure-storage-compatible device profile."),
        site);
}

} // namespace np
