#pragma once

#include "foundation/provider.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace np {

class AppVersionInfo;

// The running version as "2.4.0+57", asked of the platform once for the whole
// run and shared by everything that shows it. The platform is asked on a
// later turn of the event loop, never inside the build of the page that first
// wants it; until the answer is in the text is none. A platform that cannot
// say gives "unknown".
class AppVersionTextNotifier : public QObject {
    Q_OBJECT

public:
    // `info` may be null (no version facility): the answer is then "unknown".
    explicit AppVersionTextNotifier(const AppVersionInfo *info, QObject *parent = nullptr);

    const std::optional<QString> &state() const { return m_state; }

    // What the platform says, formatted; "unknown" when it fails.
    static QString resolve(const AppVersionInfo *info);

signals:
    void stateChanged();

private:
    std::optional<QString> m_state;
};

extern const Provider<AppVersionTextNotifier> appVersionTextProvider;

} // namespace np
