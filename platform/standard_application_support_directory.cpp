#include "platform/standard_application_support_directory.h"

#include "platform/platform_exception.h"
#include "platform/private_files.h"

#include <QDir>
#include <QStandardPaths>

#include <utility>

namespace np {

StandardApplicationSupportDirectory::StandardApplicationSupportDirectory() = default;

StandardApplicationSupportDirectory::StandardApplicationSupportDirectory(QString fixedPath)
    : m_fixedPath(std::move(fixedPath))
{
}

QString StandardApplicationSupportDirectory::path()
{
    // Resolved on every call: the location depends on the application and
    // organisation names, which the host sets after constructing services.
    const QString location = m_fixedPath.isEmpty()
                                 ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                 : m_fixedPath;
    if (location.isEmpty())
        throw PlatformException(PlatformException::Kind::Unsupported,
                                QStringLiteral("no application data location on this system"));
    const QString absolute = QDir(location).absolutePath();
    // Recordings, exports and diagnostics live in here: only this user may
    // enter, whatever the umask, and a folder an earlier run left open is
    // closed again.
    try {
        PrivateFiles::ensureDirectory(absolute);
    } catch (const PlatformException &) {
        throw PlatformException(PlatformException::Kind::PlatformError,
                                QStringLiteral("the application support directory could not be created"));
    }
    return absolute;
}

} // namespace np
