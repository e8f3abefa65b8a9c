#pragma once

#include "app/chart/patient_detail_args.h"
#include "app/encounters/encounter.h"
#include "app/encounters/note.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class PatientDetailNotifier;
class ProviderContainer;
class Encounter;

// The chart screen's logic: it watches the chart notifier of the arguments
// the page was opened with for as long as the page is there, and turns the
// chart into the texts the page shows. The arguments are set once, before
// the page completes. Without a state container (a page built outside the
// application) it loads nothing.
class PatientDetailViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The route's entries, as the page received them.
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY argumentsChanged)
    Q_PROPERTY(QVariant user READ user WRITE setUser NOTIFY argumentsChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY argumentsChanged)
    Q_PROPERTY(QString dobText READ dobText NOTIFY argumentsChanged)
    Q_PROPERTY(bool accessRestricted READ accessRestricted NOTIFY argumentsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY chartChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY chartChanged)
    // Rows of maps with "title", "detail", "status" and "accessibleName".
    Q_PROPERTY(QVariantList openEncounters READ openEncounters NOTIFY chartChanged)
    Q_PROPERTY(QVariantList notes READ notes NOTIFY chartChanged)

public:
    explicit PatientDetailViewModel(QObject *parent = nullptr);
    ~PatientDetailViewModel() override;

    QVariant patient() const { return QVariant::fromValue(m_args.patient); }
    void setPatient(const QVariant &patient);
    QVariant user() const { return QVariant::fromValue(m_args.user); }
    void setUser(const QVariant &user);

    QString displayName() const;
    QString dobText() const;
    bool accessRestricted() const;
    bool loading() const;
    QString errorText() const;
    QVariantList openEncounters() const;
    QVariantList notes() const;

    // Loads the chart again after a failure.
    Q_INVOKABLE void retry();
    // Resumes the open encounter at `index`: its one clinical note draft in
    // the note workspace, else the encounter's own screen.
    Q_INVOKABLE void openEncounter(int index);
    // Opens the note at `index` of the notes list in the legacy note screen;
    // the list is loaded again once a save there closed it.
    Q_INVOKABLE void openNote(int index);
    // Opens the patient's notes workspace, on its Care Team tab when asked,
    // for the identity signed in now; nothing when no organization or no
    // clinical identity scopes it.
    Q_INVOKABLE void openPatientWorkspace(bool startOnCareTeam);
    // Closes the chart.
    Q_INVOKABLE void back();

    void classBegin() override;
    void componentComplete() override;

    // The rows as the page lists them.
    static QVariantMap encounterRow(const Encounter &encounter);
    static QVariantMap noteRow(const Note &note);

    // The one draft of the encounter that the clinical note workspace
    // edits; none when there is none or more than one.
    static std::optional<Note> canonicalDraftOf(const Encounter &encounter, const QList<Note> &notes);

    // The page of one note of the older structured form, with "note" and
    // "patient".
    static QUrl noteScreenUrl();

signals:
    void argumentsChanged();
    void chartChanged();

private:
    void attach(ProviderContainer &container);
    static QCoro::Task<void> resume(QPointer<PatientDetailViewModel> self, Encounter encounter);
    static QCoro::Task<void> showNote(QPointer<PatientDetailViewModel> self, Note note);
    // The open encounters are the page's own list, beside the chart state.
    void reload();
    static QCoro::Task<void> loadEncounters(QPointer<PatientDetailViewModel> self, quint64 generation);

    PatientDetailArgs m_args;
    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_subscription;
    std::shared_ptr<PatientDetailNotifier> m_notifier;
    QList<Encounter> m_openEncounters;
    bool m_loadingEncounters = false;
    QString m_encountersError;
    quint64 m_encountersGeneration = 0;
};

} // namespace np
