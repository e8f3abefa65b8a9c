#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace np {

// Whether one opening of a patient's notes workspace may still act: true
// from a successful open until the page is invalidated. The page owns it;
// the care-team tab, the signed-note dialogs, the exchange controller and
// the editor pages opened from the page watch it and stop acting when it
// falls. Holders keep a QPointer: a flag that is gone counts as false.
class PatientNotesLiveFlag : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the notes workspace page")
    Q_PROPERTY(bool value READ value NOTIFY valueChanged)

public:
    explicit PatientNotesLiveFlag(QObject *parent = nullptr);

    bool value() const { return m_value; }
    // Notifies only on a change.
    void set(bool value);

    // False for a flag that is gone.
    static bool isLive(const QPointer<PatientNotesLiveFlag> &flag) { return flag && flag->value(); }

signals:
    void valueChanged(bool value);

private:
    bool m_value = false;
};

} // namespace np
