/*
 * Raises a counter and signals each rise, so a listener can take any change of the value as a
 * request to reload.
 */
#include "app/patients/patient_roster_refresh_notifier.h"

namespace np {

PatientRosterRefreshNotifier::PatientRosterRefreshNotifier(QObject *parent)
    : QObject(parent)
{
}

int PatientRosterRefreshNotifier::requestRefresh()
{
    ++m_state;
    emit stateChanged();
    return m_state;
}

const Provider<PatientRosterRefreshNotifier> patientRosterRefreshProvider([](Ref &) {
    return std::make_shared<PatientRosterRefreshNotifier>();
});

} // namespace np
