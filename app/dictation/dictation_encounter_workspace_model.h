#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace np {

class ProviderContainer;

// The dictation page of an encounter until capture is built here: before
// dictation starts, the encounter's note type is locked, so the note is
// written for the type the clinician saw.
class DictationEncounterWorkspaceModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString encounterId READ encounterId WRITE setEncounterId NOTIFY encounterIdChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)

public:
    explicit DictationEncounterWorkspaceModel(QObject *parent = nullptr);

    QString encounterId() const { return m_encounterId; }
    void setEncounterId(const QString &encounterId);
    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }

    // Locks the encounter's note type; a refusal or failure is shown and
    // can be tried again. Ignored while a lock is under way.
    Q_INVOKABLE void startDictation();

    // Used without QML: attaches to a container directly.
    void attach(ProviderContainer &container) { m_container = &container; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void encounterIdChanged();
    void stateChanged();

private:
    void setState(bool busy, QString errorText);

    ProviderContainer *m_container = nullptr;
    QString m_encounterId;
    bool m_busy = false;
    QString m_errorText;
};

} // namespace np
