/*
 * Keeps the message as UTF-8 in the runtime_error, beside the throw site.
 */
#include "foundation/format_exception.h"

namespace np {

FormatException::FormatException(const QString &message, np::SourceLocation site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
{
}

} // namespace np
