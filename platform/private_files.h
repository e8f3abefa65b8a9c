#pragma once

#include "platform/platform_export.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <span>

namespace np {

// Files that hold a user's exports: created new, readable by their owner
// only (0600), written in full and flushed to the disk, and moved into place
// by one rename. Failures raise PlatformException; the detail never names
// the file, as export names can carry patient details.
class NP_PLATFORM_EXPORT PrivateFiles {
public:
    PrivateFiles() = delete;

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
