#pragma once

#include "platform/platform_export.h"

#include <QString>

#include <map>
#include <mutex>

namespace np {

// The name of the flag through which every copy of the application run by
// one user vetoes diagnostics reporting under one consent epoch.
NP_PLATFORM_EXPORT QString diagnosticsDenyFlagName(const QString &userKey, const QString &epoch);

// Named flags shared by every process of the user, each behaving as a
// manual-reset event: it stays set or clear until someone changes it, every
// process that opened it sees the change at once, and a flag that no process
// holds open any more starts clear when it is next opened.
//
// A flag is a file in a folder that only the user can write; its size is its
// state (empty is clear). Each open flag keeps a shared flock; an opener that
// can take the lock exclusively knows that nobody else holds the flag, so what
// the file says is left over from copies that are gone, and clears it.
//
// Flags are reached through handles, positive integers valid in this object;
// a handle is never reused. Whatever cannot be trusted reads as a veto: an
// unknown handle, a flag that cannot be read, a file or folder another user
// owns or others may write. Setting or resetting then reports false.
//
// Safe to use from several threads: the host's workers read the flag while
// the window thread binds, sets and resets it.
class NP_PLATFORM_EXPORT DiagnosticsDenySignals {
public:
    using Handle = qint64;

    // folder: where the flags live; it must belong to the user and must not be
    // writable by group or others when a flag is opened.
    explicit DiagnosticsDenySignals(QString folder);
    ~DiagnosticsDenySignals();
    DiagnosticsDenySignals(const DiagnosticsDenySignals &) = delete;
    DiagnosticsDenySignals &operator=(const DiagnosticsDenySignals &) = delete;

    // The runtime directory the session gives the user (XDG_RUNTIME_DIR), or
    // empty when none is set. It is checked on each open, like any folder.
    static QString userRuntimeFolder();

    // The flags of this process, in the user's runtime folder. The host binds
    // a flag here and hands its handle to the application library, which
    // reaches the same table, so the handle means the same flag on both sides.
    static DiagnosticsDenySignals &forThisProcess();

    // A handle for the flag with that name, or 0 when it cannot be opened
    // (the name is not a plain file name, the folder or file fails the checks).
    Handle open(const QString &name);
    // Whether the flag is set now, without waiting; true when it cannot be read.
    bool isSet(Handle handle) const;
    // Sets the flag; true when it is set afterwards.
    bool set(Handle handle);
    // Clears the flag; true when it is clear afterwards.
    bool reset(Handle handle);
    // Forgets the handle; unknown handles are ignored.
    void close(Handle handle);

private:
    int descriptorOf(Handle handle) const;

    QString m_folder;
    mutable std::mutex m_mutex;
    std::map<Handle, int> m_descriptors;
    Handle m_lastHandle = 0;
};

} // namespace np
