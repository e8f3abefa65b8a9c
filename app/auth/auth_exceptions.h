#pragma once

#include "foundation/throw_site.h"

#include <QString>

#include "foundation/source_location.h"
#include <optional>
#include <stdexcept>

namespace np {

// A sign-in call answered with a status we did not expect.
class AuthHttpException : public std::runtime_error, public ThrowSite {
public:
    AuthHttpException(int statusCode, QString message,
                      np::SourceLocation site = np::SourceLocation::current());
    int statusCode() const { return m_statusCode; }
    const QString &message() const { return m_message; }
    // The error code the server's answer named ("invalid_grant"), trimmed;
    // none when it named none.
    const std::optional<QString> &errorCode() const { return m_errorCode; }
    void setErrorCode(std::optional<QString> code) { m_errorCode = std::move(code); }

private:
    int m_statusCode;
    QString m_message;
    std::optional<QString> m_errorCode;
};

// The sign-in session is gone from the server (its status answered 404).
class AuthSessionUnavailableException : public std::runtime_error, public ThrowSite {
public:
    AuthSessionUnavailableException(np::SourceLocation site = np::SourceLocation::current());
    QString message() const; // "Authentication session is no longer available."
};

// The sign-in session ended in an error on the server's side.
class AuthSessionRejectedException : public std::runtime_error, public ThrowSite {
public:
    explicit AuthSessionRejectedException(QString message,
                                          np::SourceLocation site = np::SourceLocation::current());
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// A persona call or flow failed. reauthRequired: the user must sign in again.
class AccountPersonaApiException : public std::runtime_error, public ThrowSite {
public:
    AccountPersonaApiException(QString message, int statusCode, QString code, bool reauthRequired,
                               np::SourceLocation site = np::SourceLocation::current());
    const QString &message() const { return m_message; }
    int statusCode() const { return m_statusCode; }
    const QString &code() const { return m_code; }
    bool reauthRequired() const { return m_reauthRequired; }

private:
    QString m_message;
    int m_statusCode;
    QString m_code;
    bool m_reauthRequired;
};

// A refresh was refused for good: the application session is over.
class AuthRefreshRejectedException : public std::runtime_error, public ThrowSite {
public:
    AuthRefreshRejectedException(np::SourceLocation site = np::SourceLocation::current());
    QString message() const; // "The authoritative application session can no longer be refreshed."
};

// A sign-in step failed with a message of its own (registration, exchange,
// status checks); the message never reaches the screen unsanitised.
class AuthFlowException : public std::runtime_error, public ThrowSite {
public:
    explicit AuthFlowException(QString message, np::SourceLocation site = np::SourceLocation::current());
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace np
