/*
 * Holds the interface's shared parts; openExternal forwards to the implementation's own open.
 */
#include "platform/url_launcher.h"

namespace np {

UrlLauncher::~UrlLauncher() = default;

bool UrlLauncher::openExternal(const QUrl &url)
{
    return open(url, LaunchMode::PlatformDefault);
}

} // namespace np
