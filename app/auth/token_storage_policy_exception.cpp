#include "app/auth/token_storage_policy_exception.h"

namespace np {

TokenStoragePolicyException::TokenStoragePolicyException(QString code, QString message)
    : std::runtime_error((code + QStringLiteral(": ") + message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
{
}

QString TokenStoragePolicyException::toString() const
{
    return m_code + QStringLiteral(": ") + m_message;
}

const TokenStoragePolicyException &TokenStoragePolicyException::unavailable()
{
    static const TokenStoragePolicyException instance(
        QStringLiteral("secure_storage_unavailable_release_fallback_forbidden"),
        QStringLiteral("Secure token storage is unavailable and release-mode fallback is forbidden. Use a "
                       "secure-storage-compatible device profile."));
    return instance;
}

} // namespace np
