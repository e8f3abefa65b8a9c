/*
 * Connects a chart page to the notifier that holds the patient's chart. The page sets its patient
 * and user first; componentComplete then attaches, which subscribes to the notifier for those
 * arguments and keeps a pointer to it. From there state() returns the notifier's state, and the
 * refresh and edit calls are passed on to it. Until then state() answers from a locally built
 * initial state and those calls do nothing.
 */
#include "app/chart/patient_chart_model.h"

#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

namespace np {

// Compares against the notifier's own name table, so the keys are not listed twice. The match is
// exact: "problemList" gives the section at index 2, while "ProblemList" or a key that already has
// the prefix gives none.
std::optional<PatientDetailSection> patientDetailSectionFromKey(const QString &key)
{
    const QString prefixed = QStringLiteral("PatientDetailSection.") + key;
    for (int index = 0; index < kPatientDetailSectionCount; ++index) {
        const auto section = static_cast<PatientDetailSection>(index);
        if (patientDetailSectionText(section) == prefixed)
            return section;
    }
    return std::nullopt;
}

PatientChartModel::PatientChartModel(QObject *parent)
    : QObject(parent)
{
}

PatientChartModel::~PatientChartModel() = default;

void PatientChartModel::setPatient(const QVariant &patient)
{
    m_args.patient = patient.value<Patient>();
    // The cached state was built from the previous patient; dropping it makes state() build one
    // from the new patient.
    m_detached.reset();
    emit argumentsChanged();
    emit stateChanged();
}

void PatientChartModel::setUser(const QVariant &user)
{
    m_args.user = user.value<User>();
    emit argumentsChanged();
}

const PatientDetailState &PatientChartModel::state() const
{
    if (m_notifier)
        return m_notifier->state();
    if (!m_detached)
        m_detached = PatientDetailState::initial(m_args.patient);
    return *m_detached;
}

bool PatientChartModel::accessRestricted() const
{
    // Either record is enough, so a refreshed record without the limit does not lift the one the
    // route came with.
    return m_args.patient.isAccessRestricted() || state().patient.isAccessRestricted();
}

PatientDetailArgs PatientChartModel::bodyArgs() const
{
    PatientDetailArgs body = m_args;
    body.patient = state().patient;
    return body;
}

void PatientChartModel::refreshAll()
{
    if (m_notifier)
        spawn(m_notifier->refreshAll());
}

void PatientChartModel::refreshNotes()
{
    if (m_notifier)
        spawn(m_notifier->refreshNotes());
}

void PatientChartModel::refreshMedicalSections()
{
    if (m_notifier)
        spawn(m_notifier->refreshMedicalSections());
}

void PatientChartModel::refreshClinicalSummary()
{
    if (m_notifier)
        spawn(m_notifier->refreshClinicalSummary());
}

void PatientChartModel::clearError()
{
    if (m_notifier)
        m_notifier->clearError();
}

void PatientChartModel::toggleSection(const QString &section, bool expanded)
{
    const std::optional<PatientDetailSection> which = patientDetailSectionFromKey(section);
    if (m_notifier && which)
        m_notifier->toggleSection(*which, expanded);
}

bool PatientChartModel::isExpanded(const QString &section) const
{
    const std::optional<PatientDetailSection> which = patientDetailSectionFromKey(section);
    return which && state().expandedSections.value(*which, false);
}

void PatientChartModel::classBegin() {}

void PatientChartModel::componentComplete()
{
    // A page opened without a patient shows that it has none; it asks for nothing.
    if (m_args.patient.id.isEmpty())
        return;
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void PatientChartModel::attach(ProviderContainer &container)
{
    m_container = &container;
    const auto member = patientDetailProvider(m_args);
    // Runs after each new chart state and when the chart was rebuilt.
    m_subscription = container.watch(member, [this, member] {
        // Read again, since a rebuild may have put another notifier behind the same arguments.
        m_notifier = m_container->read(member);
        emit stateChanged();
    });
    m_notifier = container.read(member);
    emit stateChanged();
}

} // namespace np
