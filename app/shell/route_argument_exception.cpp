/*
 * Builds the message from the argument's name and problem, as in: route argument "patient" is
 * missing. The base class reads the name first, because the member initialiser then moves it away.
 */
#include "app/shell/route_argument_exception.h"

namespace np {
namespace {

std::string describe(const QString &argument, RouteArgumentException::Problem problem)
{
    const char *what =
        problem == RouteArgumentException::Problem::Missing ? "is missing" : "has the wrong type";
    return "route argument \"" + argument.toStdString() + "\" " + what;
}

} // namespace

RouteArgumentException::RouteArgumentException(QString argument, Problem problem, np::SourceLocation site)
    : std::runtime_error(describe(argument, problem))
    , ThrowSite(site)
    , m_argument(std::move(argument))
    , m_problem(problem)
{
}

} // namespace np
