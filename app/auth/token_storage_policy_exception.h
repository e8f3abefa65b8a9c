#pragma once

#include "foundation/throw_site.h"

#include <QString>

#include "foundation/source_location.h"
#include <stdexcept>

namespace np {

// The credential store cannot be used and tokens are never kept anywhere
// else, so the operation is refused.
class TokenStoragePolicyException : public std::runtime_error, public ThrowSite {
public:
    TokenStoragePolicyException(QString code, QString message,
                                np::SourceLocation site = np::SourceLocation::current());

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    // "<code>: <message>"
    QString toString() const;

    // The one instance the token storage raises.
    static TokenStoragePolicyException unavailable(np::SourceLocation site = np::SourceLocation::current());

private:
    QString m_code;
    QString m_message;
};

} // namespace np
