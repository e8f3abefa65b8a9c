#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace np {

class ApplicationSupportDirectory;

// Decrypted exports live briefly in the "secure-exports" folder of the
// application-support directory, for the user to save or share; these
// operations make sure none outlives its purpose.
//
// Only regular files directly in the folder are removed. Links are never
// followed (a link is left in place, and so is whatever it points at), and a
// folder that is itself a link is refused, so nothing outside the folder can
// be deleted through it. With failClosed false every failure is swallowed;
// with failClosed true the cleanup still removes all it can and then raises
// ExportCleanupException (or the directory's PlatformException).
//
// The work finishes before the first suspension, so a caller that does not
// await the task may drop it.
class ExportService {
public:
    static constexpr std::chrono::milliseconds kDefaultMaxAge = std::chrono::hours(1);

    // The folder's path (which need not exist).
    static QString exportsFolderPath(ApplicationSupportDirectory &supportDirectory);

    // Removes every export last modified more than maxAge ago, by Clock::current().
    static QCoro::Task<void> cleanupStaleExports(ApplicationSupportDirectory &supportDirectory,
                                                 std::chrono::milliseconds maxAge = kDefaultMaxAge,
                                                 bool failClosed = false);

    // Removes every export last modified before now.
    static QCoro::Task<void> cleanupAllExports(ApplicationSupportDirectory &supportDirectory,
                                               bool failClosed = false);
};

} // namespace np
