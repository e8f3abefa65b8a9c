/*
 * Each reset puts a default-built state in place and then announces it, whether or not the new
 * value differs from the old.
 */
#include "app/identity/app_state_holders.h"

namespace np {

PatientStateNotifier::PatientStateNotifier(QObject *parent)
    : QObject(parent)
{
}

void PatientStateNotifier::reset()
{
    // Replaced before the signal, so a directly connected slot that calls state() reads the fresh
    // value.
    m_state = PatientState{};
    emit stateChanged();
}

NoteStateNotifier::NoteStateNotifier(QObject *parent)
    : QObject(parent)
{
}

void NoteStateNotifier::reset()
{
    m_state = NoteState{};
    emit stateChanged();
}

AudioStateNotifier::AudioStateNotifier(QObject *parent)
    : QObject(parent)
{
}

void AudioStateNotifier::reset()
{
    m_state = AudioState{};
    emit stateChanged();
}

VerificationStateNotifier::VerificationStateNotifier(QObject *parent)
    : QObject(parent)
{
}

void VerificationStateNotifier::reset()
{
    m_state = VerificationState{};
    emit stateChanged();
}

} // namespace np
