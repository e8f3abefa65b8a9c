#include "foundation/format_exception.h"

namespace np {

FormatException::FormatException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

} // namespace np
