#pragma once

#include "foundation/throw_site.h"

#include <QString>

#include <source_location>
#include <stdexcept>

namespace np {

// A route name outside the route table was pushed. There is no fallback
// page: this is a mistake in the calling code, not something a user can do.
class UnknownRouteException : public std::logic_error, public ThrowSite {
public:
    explicit UnknownRouteException(QString routeName,
                                   std::source_location site = std::source_location::current());

    const QString &routeName() const { return m_routeName; }

private:
    QString m_routeName;
};

} // namespace np
