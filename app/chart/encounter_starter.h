#pragma once

#include "app/chart/patient_chart_model.h"
#include "app/encounters/encounter.h"
#include "app/patient_notes/patient_notes_workspace_route_args.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class ProviderContainer;

// Whether the signed-in clinician may start an encounter for the patient of
// `args`: asks whatever it needs to ask in a dialog of its own, answers once
// it knows, and only counts while `stillCurrent` and the arguments hold. The
// default shows the checking dialog and answers yes for a current context;
// the shell puts the care team's own gate in its place, which this module
// cannot link.
using NewEncounterCareTeamCheck = std::function<QCoro::Task<bool>(PatientNotesWorkspaceRouteArgs::Ptr args,
                                                                  std::function<bool()> stillCurrent)>;
extern const Provider<NewEncounterCareTeamCheck> newEncounterCareTeamCheckProvider;

// The modal step before a new encounter. `show` runs the care-team check of
// the container: true only when it said yes and the context still holds.
// `showWhile` is the least form of that check: "Checking Care Team
// membership…" with "Cancel" while `decide` runs; false on "Cancel", on a
// no, and as soon as the identity or the arguments stop being current.
class NewEncounterCareTeamGate {
public:
    static QCoro::Task<bool> show(ProviderContainer &container, PatientNotesWorkspaceRouteArgs::Ptr args,
                                  std::function<bool()> stillCurrent);
    static QCoro::Task<bool> showWhile(PatientNotesWorkspaceRouteArgs::Ptr args,
                                       std::function<bool()> stillCurrent,
                                       std::function<QCoro::Task<bool>()> decide);
    static QUrl dialogUrl();
};

// Starts or resumes an encounter from a patient's chart: looks up the
// patient's open encounters, lets the clinician resume one (its draft
// reopens in the editor that owns it), delete an unfinished one, or start a
// new one through the care-team gate, and opens the encounter. Every wait is
// followed by a test that the chart, the clinician and the clinical session
// of the start are still there; a run that went stale ends without a word.
// It owns the dialogs it shows; the chart page holds one and calls start().
class EncounterStarter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(np::PatientChartModel *chart READ chart WRITE setChart NOTIFY chartChanged REQUIRED)

public:
    explicit EncounterStarter(QObject *parent = nullptr);
    ~EncounterStarter() override;

    PatientChartModel *chart() const { return m_chart; }
    void setChart(PatientChartModel *chart);

    // A new run for the chart's body arguments; the caller does not wait.
    Q_INVOKABLE void start();
    // The run itself: completes when the run ends; no failure escapes it.
    QCoro::Task<void> navigateToNewNote();

    // For the chooser: whether the clinician and session it opened for are
    // still signed in, and the delete of its row `index`.
    Q_INVOKABLE bool chooserCurrent() const;
    Q_INVOKABLE void deleteFromChooser(QObject *chooser, int index);

    // "Jan 5, 2026 • office visit".
    static QString formatEncounterSummary(const Encounter &encounter);
    // "just now", "5 minutes ago", … "6 days ago", then the date.
    static QString relativeTime(const QDateTime &time, const QDateTime &now);
    // One chooser row: "title", "subtitle" and "accessibleName".
    static QVariantMap chooserRow(const Encounter &encounter, const QDateTime &now);

    static QUrl chooserUrl();
    static QUrl deleteConfirmUrl();
    static QUrl loadingOverlayUrl();
    static QUrl errorDialogUrl();

    struct RunContext;

signals:
    void chartChanged();

private:
    static QCoro::Task<void> run(QPointer<EncounterStarter> self);
    static QCoro::Task<void> runSteps(std::shared_ptr<RunContext> context);
    static QCoro::Task<void> chooserDelete(QPointer<EncounterStarter> self, QPointer<QObject> chooser,
                                           std::shared_ptr<RunContext> context, Encounter encounter);
    static QCoro::Task<void> deleteEncounter(std::shared_ptr<RunContext> context, QString encounterId);

    QPointer<PatientChartModel> m_chart;
    // The open chooser's own context and rows.
    std::shared_ptr<RunContext> m_chooserContext;
    QList<Encounter> m_chooserEncounters;
};

} // namespace np
