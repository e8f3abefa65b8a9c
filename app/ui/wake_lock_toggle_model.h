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
    // Whether the clinician's reason, when this switch was the last to turn
    // it on, ends with the switch: a screen that keeps the display awake
    // only while it is open sets it.
    Q_PROPERTY(
        bool releaseWhenGone READ releaseWhenGone WRITE setReleaseWhenGone NOTIFY releaseWhenGoneChanged)
public:
    explicit WakeLockToggleModel(QObject *parent = nullptr);
    ~WakeLockToggleModel() override;

    bool awake() const { return m_awake; }
    bool releaseWhenGone() const { return m_releaseWhenGone; }
    void setReleaseWhenGone(bool release);

    // Flips the manual reason; `toggled` follows once the change is settled
    // (applied or refused), with `awake` already showing the outcome.
    Q_INVOKABLE void toggle();

signals:
    void awakeChanged();
    void toggled();
    void releaseWhenGoneChanged();

private:
    void refresh();

    QPointer<ScreenWakeCoordinator> m_coordinator;
    bool m_awake = false;
    bool m_releaseWhenGone = false;
    // This switch's last press turned the clinician's reason on.
    bool m_turnedOnHere = false;
};

} // namespace np
