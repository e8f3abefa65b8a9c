#pragma once

#include "foundation/throw_site.h"

#include <QString>

#include "foundation/source_location.h"
#include <stdexcept>

namespace np {

// A route was pushed with an argument its page cannot be built from: a
// required entry is missing, or an entry has another type than the page
// takes. Names the entry, never its value (values may be patient data).
class RouteArgumentException : public std::runtime_error, public ThrowSite {
public:
    enum class Problem { Missing, WrongType };

    RouteArgumentException(QString argument, Problem problem,
                           np::SourceLocation site = np::SourceLocation::current());

    const QString &argument() const { return m_argument; }
    Problem problem() const { return m_problem; }

private:
    QString m_argument;
    Problem m_problem;
};

} // namespace np
