/*
 * Takes a tap on the chart's notes entry to the workspace launcher: the model supplies the chart's
 * container and current patient, and the free function captures route arguments from them, checks
 * them and calls the launcher.
 */
#include "app/chart/patient_notes_section.h"

#include "app/chart/patient_chart_model.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "foundation/provider_container.h"

namespace np {

bool openPatientNotesWorkspace(ProviderContainer &container, const Patient &patient, bool startOnCareTeam)
{
    const PatientNotesWorkspaceRouteArgs::Ptr args = PatientNotesWorkspaceRouteArgs::capture(patient);
    if (!args || !args->isCurrent())
        return false;
    // Read at the tap, so a replaced launcher takes effect at once.
    const std::shared_ptr<PatientWorkspaceLauncher> launch = container.read(patientWorkspaceLauncherProvider);
    (*launch)(args, startOnCareTeam);
    // True says that the launcher was called, not that a page has opened.
    return true;
}

PatientNotesSectionModel::PatientNotesSectionModel(QObject *parent)
    : QObject(parent)
{
}

void PatientNotesSectionModel::setChart(PatientChartModel *chart)
{
    if (m_chart == chart)
        return;
    // No signals of the chart are connected here, so the former one needs no disconnecting.
    m_chart = chart;
    emit chartChanged();
}

void PatientNotesSectionModel::open(bool startOnCareTeam)
{
    if (!m_chart || m_chart->container() == nullptr)
        return;
    // The answer is dropped: when the arguments are refused, the tap has no visible effect.
    openPatientNotesWorkspace(*m_chart->container(), m_chart->bodyArgs().patient, startOnCareTeam);
}

} // namespace np
