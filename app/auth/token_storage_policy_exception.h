#pragma once

#include <QString>

#include <stdexcept>

namespace np {

// The credential store cannot be used and tokens are never kept anywhere
// else, so the operation is refused.
class TokenStoragePolicyException : public std::runtime_error {
public:
    TokenStoragePolicyException(QString code, QString message);

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    // "<code>: <message>"
    QString toString() const;

    // The one instance the token storage raises.
    static const TokenStoragePolicyException &unavailable();

private:
    QString m_code;
    QString m_message;
};

} // namespace np
