#pragma once

#include "app/encounters/note_type.h"
#include "foundation/provider_subscription.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace np {

class ProviderContainer;

// The note-type widget's logic for one encounter: loading, an error with a
// retry, a dropdown while the type is open, a read-only line once locked.
// What the dropdown shows is exactly the encounter's pending choice, so the
// lock before capture locks what the clinician saw: the clinician's own pick
// once made; before that the server's unlocked selection when the catalogue
// has it, else the catalogue's first entry. While the catalogue or the
// selection reloads, what was last shown stays.
class NoteTypeSelectionViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Set once, before the widget completes.
    Q_PROPERTY(QString encounterId READ encounterId WRITE setEncounterId NOTIFY encounterIdChanged)
    Q_PROPERTY(Status status READ status NOTIFY viewChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY viewChanged)
    // The catalogue's display texts, in catalogue order.
    Q_PROPERTY(QStringList options READ options NOTIFY viewChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY viewChanged)
    Q_PROPERTY(QString lockedText READ lockedText NOTIFY viewChanged)

public:
    enum class Status { Loading, Error, Selecting, Locked };
    Q_ENUM(Status)

    explicit NoteTypeSelectionViewModel(QObject *parent = nullptr);
    ~NoteTypeSelectionViewModel() override;

    QString encounterId() const { return m_encounterId; }
    void setEncounterId(const QString &encounterId);
    Status status() const { return m_status; }
    QString errorText() const { return m_errorText; }
    QStringList options() const;
    int currentIndex() const { return m_currentIndex; }
    QString lockedText() const { return m_lockedText; }

    // The clinician picks the catalogue entry at index.
    Q_INVOKABLE void choose(int index);
    // Loads the catalogue and the selection again.
    Q_INVOKABLE void retry();

    // Used without QML: attaches to a container directly.
    void attach(ProviderContainer &container);

    void classBegin() override;
    void componentComplete() override;

    // A key as words: "history-and-physical" reads "History And Physical".
    static QString keyAsWords(const QString &noteTypeKey);

signals:
    void encounterIdChanged();
    void viewChanged();

private:
    void refresh();
    void show(Status status, QString errorText, int currentIndex, QString lockedText);

    ProviderContainer *m_container = nullptr;
    QString m_encounterId;
    ProviderSubscription m_catalogueWatch;
    ProviderSubscription m_selectionWatch;

    // The last results had; a reload keeps them until the new one is in.
    std::optional<QList<NoteType>> m_catalogue;
    std::exception_ptr m_catalogueError;
    std::optional<std::optional<NoteTypeSelection>> m_selection;
    std::optional<QString> m_pickedKey;

    Status m_status = Status::Loading;
    QString m_errorText;
    int m_currentIndex = -1;
    QString m_lockedText;
    QStringList m_shownOptions;
};

} // namespace np
