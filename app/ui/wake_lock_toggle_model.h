#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace np {

class ScreenWakeCoordinator;

// What the wake-lock switch shows and does: whether the screen is kept awake
// (the state applied to the platform, whatever the reason), and a press that
// flips the clinician's own reason. It follows the installed coordinator, so
// a recording that starts or ends while the switch is on screen shows at once.
class WakeLockToggleModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool awake READ awake NOTIFY awakeChanged)
public:
    explicit WakeLockToggleModel(QObject *parent = nullptr);
    ~WakeLockToggleModel() override;

    bool awake() const { return m_awake; }

    // Flips the manual reason; `toggled` follows once the change is settled
    // (applied or refused), with `awake` already showing the outcome.
    Q_INVOKABLE void toggle();

signals:
    void awakeChanged();
    void toggled();

private:
    void refresh();

    QPointer<ScreenWakeCoordinator> m_coordinator;
    bool m_awake = false;
};

} // namespace np
