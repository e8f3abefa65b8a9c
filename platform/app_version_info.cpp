#include "platform/app_version_info.h"

namespace np {

AppVersionInfo::~AppVersionInfo() = default;

} // namespace np
