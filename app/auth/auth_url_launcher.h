#pragma once

#include <QString>
#include <QUrl>

namespace np {

class UrlLauncher;

// Opens sign-in and sign-out pages in the system browser, trying the
// external-application mode and then the platform default. Log lines carry
// the address without any query value.
class AuthUrlLauncher {
public:
    // Null: nothing can be opened (every launch fails).
    explicit AuthUrlLauncher(UrlLauncher *launcher);
    bool launchWithFallback(const QUrl &uri) const;
    // scheme://host/path, plus "?keys=" and the sorted parameter names.
    static QString safeUriForLogs(const QUrl &uri);

private:
    UrlLauncher *m_launcher;
};

} // namespace np
