#pragma once

#include "foundation/throw_site.h"

#include <QString>

#include "foundation/source_location.h"
#include <stdexcept>

namespace np {

// A route name outside the route table was pushed. There is no fallback
// page: this is a mistake in the calling code, not something a user can do.
class UnknownRouteException : public std::logic_error, public ThrowSite {
public:
    explicit UnknownRouteException(QString routeName,
                                   np::SourceLocation site = np::SourceLocation::current());

    const QString &routeName() const { return m_routeName; }

private:
    QString m_routeName;
};

} // namespace np
