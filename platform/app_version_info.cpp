/*
 * Holds the out-of-line destructor and the default signature, a null string.
 */
#include "platform/app_version_info.h"

namespace np {

AppVersionInfo::~AppVersionInfo() = default;

QString AppVersionInfo::buildSignature() const
{
    return {};
}

} // namespace np
