#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace np {

class ApplicationSupportDirectory;
class CleanUpEvent;

// Exported notes and summaries live briefly in the "secure-exports" folder of
// the application-support directory: encrypted, plus a plain viewing copy for
// the default application. These operations sit below sign-in and the
// session, so every part that ends a user's work may delete them.
//
// Only regular files directly in the folder are removed. Links are never
// followed (a link is left in place, and so is whatever it points at), and a
// folder that is itself a link is refused, so nothing outside the folder can
// be deleted through it. With failClosed false every failure is swallowed;
// with failClosed true the cleanup still removes all it can and then raises
// ExportCleanupException (or the directory's PlatformException).
//
// The clean-ups finish before their first suspension, so a caller that does
// not await the task may drop it.
class TemporaryExports {
public:
    TemporaryExports() = delete;

    static constexpr std::chrono::milliseconds kDefaultMaxAge = std::chrono::hours(1);

    // The folder's path (which need not exist).
    static QString folderPath(ApplicationSupportDirectory &supportDirectory);

    // The folder's path, made when missing. It is the owner's alone: a wider
    // mode is narrowed to 0700, and a folder of another owner, a link or a
    // file in its place is refused with PlatformException, as plain exports
    // written there would then be open to others.
    static QString locateFolder(ApplicationSupportDirectory &supportDirectory);

    // Removes every export last modified more than maxAge ago, by Clock::current().
    static QCoro::Task<void> cleanupStale(ApplicationSupportDirectory &supportDirectory,
                                          std::chrono::milliseconds maxAge = kDefaultMaxAge,
                                          bool failClosed = false);

    // Removes every export last modified before now.
    static QCoro::Task<void> cleanupAll(ApplicationSupportDirectory &supportDirectory,
                                        bool failClosed = false);
};

// A switch of account persona deletes every export, failing when one could
// not go. Without a support directory (not owned; it outlives the event) the
// deletion fails: exports we cannot find are exports we cannot vouch for.
void subscribeExportsToCleanUp(CleanUpEvent &event, ApplicationSupportDirectory *supportDirectory);

} // namespace np
