/*
 * Builds the sign-in exceptions so that what() and message() carry the same text, the former as
 * UTF-8 in std::runtime_error. Classes with a caller's message store it as a QString; those with a
 * fixed sentence rebuild it from a helper shared by constructor and message(). The throw site goes
 * to ThrowSite, and its default argument is evaluated where the exception is constructed.
 */
#include "app/auth/auth_exceptions.h"

namespace np {

namespace {

QString sessionUnavailableText()
{
    return QStringLiteral("Authentication session is no longer available.");
}

QString refreshRejectedText()
{
    return QStringLiteral("The authoritative application session can no longer be refreshed.");
}

} // namespace

// Bases are initialized before members, so the text is copied for what() before the message is
// moved from. The error code starts out empty until setErrorCode supplies one.
AuthHttpException::AuthHttpException(int statusCode, QString message, np::SourceLocation site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
    , m_statusCode(statusCode)
    , m_message(std::move(message))
{
}

AuthSessionUnavailableException::AuthSessionUnavailableException(np::SourceLocation site)
    : std::runtime_error(sessionUnavailableText().toStdString())
    , ThrowSite(site)
{
}

QString AuthSessionUnavailableException::message() const
{
    return sessionUnavailableText();
}

AuthSessionRejectedException::AuthSessionRejectedException(QString message, np::SourceLocation site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
    , m_message(std::move(message))
{
}

AccountPersonaApiException::AccountPersonaApiException(QString message, int statusCode, QString code,
                                                       bool reauthRequired, np::SourceLocation site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
    , m_message(std::move(message))
    , m_statusCode(statusCode)
    , m_code(std::move(code))
    , m_reauthRequired(reauthRequired)
{
}

AuthRefreshRejectedException::AuthRefreshRejectedException(np::SourceLocation site)
    : std::runtime_error(refreshRejectedText().toStdString())
    , ThrowSite(site)
{
}

QString AuthRefreshRejectedException::message() const
{
    return refreshRejectedText();
}

// what() holds the message as unsanitised as message() does, so text taken from either needs the
// same care before display.
AuthFlowException::AuthFlowException(QString message, np::SourceLocation site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
    , m_message(std::move(message))
{
}

} // namespace np
