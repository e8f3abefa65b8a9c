#pragma once

#include "platform/platform_export.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <span>

namespace np {

// Files and folders that only this user may reach: the application's own
// (its support folder and what is in it, its preferences) and a user's
// exports. Folders are 0700 and files 0600 whatever the process's umask;
// files are created new, written in full and flushed to the disk, and moved
// into place by one rename. Failures raise PlatformException; the detail
// never names the file, as export names can carry patient details.
class NP_PLATFORM_EXPORT PrivateFiles {
public:
    PrivateFiles() = delete;

    // A folder of the application's own: each missing folder on the path is
    // created 0700, and the folder itself, when an earlier run left it with a
    // wider mode, is made 0700. A link in its place, something that is not a
    // folder, or a folder of another user is refused, never followed or
    // changed.
    static void ensureDirectory(const QString &path);
    // Creates the missing folders on the path, each 0700, and leaves those
    // already there as they are (a folder the caller was given, not its own).
    static void createMissingDirectories(const QString &path);

    // Narrows a file of the application's own to 0600 when something left it
    // wider: an earlier run, or a library that writes through a temporary
    // file and copies the mode it finds. Nothing there is no failure; a link
    // there is not followed.
    static void restrictFile(const QString &path);

    enum class Creation { Created, NameTaken };

    // Creates the file only when nothing has the name yet (O_EXCL; a link
    // there counts as taken and is not followed).
    static Creation createExclusive(const QString &path);

    // Writes the bytes into a file made by createExclusive (write-only), and
    // flushes them to the disk. The file is closed also when writing fails.
    static void writeAll(const QString &path, QByteArrayView bytes);

    // The whole content, read straight into the memory that `allocate` hands
    // out for the file's size, so secrets land only where the caller wipes them.
    static void readAll(const QString &path,
                        const std::function<std::span<unsigned char>(qsizetype)> &allocate);

    // Moves the file onto the target by rename: atomic, and it replaces a
    // target of the same name (the save dialog is where the user agreed).
    static void commitByRename(const QString &from, const QString &to);

    // Removes the file when it is there; every failure is ignored.
    static void removeQuietly(const QString &path);
};

} // namespace np
