/*
 * Stores one boolean and signals each change after storing it, so listeners read the new value.
 */
#include "app/patient_notes/patient_notes_live_flag.h"

namespace np {

PatientNotesLiveFlag::PatientNotesLiveFlag(QObject *parent)
    : QObject(parent)
{
}

void PatientNotesLiveFlag::set(bool value)
{
    if (m_value == value)
        return;
    m_value = value;
    emit valueChanged(value);
}

} // namespace np
