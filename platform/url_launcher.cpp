#include "platform/url_launcher.h"

namespace np {

UrlLauncher::~UrlLauncher() = default;

} // namespace np
