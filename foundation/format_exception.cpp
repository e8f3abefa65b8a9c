#include "foundation/format_exception.h"

namespace np {

FormatException::FormatException(const QString &message, std::source_location site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
{
}

} // namespace np
