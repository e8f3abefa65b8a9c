/*
 * Composes the what() text from both strings, then moves them into the members; bases are
 * initialised first, so the text sees them intact.
 */
#include "app/ui/page_build_exception.h"

namespace np {

PageBuildException::PageBuildException(QString component, QString errors, np::SourceLocation site)
    : std::runtime_error("could not build " + component.toStdString() + ": " + errors.toStdString())
    , ThrowSite(site)
    , m_component(std::move(component))
    , m_errors(std::move(errors))
{
}

} // namespace np
