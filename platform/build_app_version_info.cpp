/*
 * Answers from macros set at build time. Each must expand to a quoted string, as QStringLiteral
 * takes only literals: "57", not a bare 57.
 */
#include "platform/build_app_version_info.h"

namespace np {

QString BuildAppVersionInfo::appName() const
{
    return QStringLiteral(NP_APP_NAME);
}

QString BuildAppVersionInfo::packageName() const
{
    return QStringLiteral(NP_PACKAGE_NAME);
}

QString BuildAppVersionInfo::version() const
{
    return QStringLiteral(NP_APP_VERSION);
}

QString BuildAppVersionInfo::buildNumber() const
{
    return QStringLiteral(NP_BUILD_NUMBER);
}

} // namespace np
