#include "app/chart/patient_detail_notifier.h"

#include "app/identity/auth_service.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/notes/encounter_service.h"
#include "app/notes/note_service.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <exception>
#include <utility>

namespace np {

PatientDetailState PatientDetailState::copyWith(const PatientDetailStateChanges &changes) const
{
    PatientDetailState next = *this;
    if (changes.loading)
        next.loading = *changes.loading;
    if (changes.openEncounters)
        next.openEncounters = *changes.openEncounters;
    if (changes.notes)
        next.notes = *changes.notes;
    if (changes.clearError)
        next.errorText.reset();
    else if (changes.errorText)
        next.errorText = changes.errorText;
    return next;
}

bool isOpenEncounter(const Encounter &encounter)
{
    return encounter.status == QLatin1String("open") || encounter.status == QLatin1String("in-progress");
}

PatientDetailNotifier::PatientDetailNotifier(ProviderContainer &container, PatientDetailArgs args,
                                             QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_args(std::move(args))
{
    // Started once the container has finished making this notifier: the
    // guarded calls read other providers of the same container.
    scheduleMicrotask([self = QPointer<PatientDetailNotifier>(this)] {
        if (self)
            self->load();
    });
}

PatientDetailNotifier::~PatientDetailNotifier() = default;

void PatientDetailNotifier::retry()
{
    if (m_state.loading)
        return;
    setState(m_state.copyWith({.loading = true, .clearError = true}));
    load();
}

void PatientDetailNotifier::load()
{
    ++m_generation;
    spawn(loadChart(QPointer<PatientDetailNotifier>(this), m_container, m_args.patient.id, m_generation));
}

QCoro::Task<> PatientDetailNotifier::loadChart(QPointer<PatientDetailNotifier> self,
                                               ProviderContainer *container, QString patientId,
                                               quint64 generation)
{
    // The chart belongs to whoever was signed in when it was asked for.
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    const auto stillWanted = [&self, &binding, generation] {
        return self && self->isCurrentLoad(generation) && AuthService::isCurrentIdentity(binding);
    };

    std::exception_ptr failure;
    QList<Encounter> encounters;
    QList<Note> notes;
    try {
        encounters = co_await fetchEncountersForPatient(*container, patientId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillWanted())
        co_return;
    if (!failure) {
        try {
            notes = co_await fetchNotesForPatient(*container, patientId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!stillWanted())
            co_return;
    }

    if (failure) {
        const QString sentence = sanitizeErrorForDisplay(failure);
        self->setState(self->m_state.copyWith({.loading = false,
                                               .openEncounters = QList<Encounter>(),
                                               .notes = QList<Note>(),
                                               .errorText = sentence}));
        co_return;
    }
    QList<Encounter> open;
    for (const Encounter &encounter : std::as_const(encounters)) {
        if (isOpenEncounter(encounter))
            open.append(encounter);
    }
    self->setState(self->m_state.copyWith({.loading = false,
                                           .openEncounters = std::move(open),
                                           .notes = std::move(notes),
                                           .clearError = true}));
}

void PatientDetailNotifier::setState(PatientDetailState next)
{
    m_state = std::move(next);
    emit stateChanged();
}

const ProviderFamily<PatientDetailArgs, PatientDetailNotifier>
    patientDetailProvider([](Ref &ref, const PatientDetailArgs &args) {
        return std::make_shared<PatientDetailNotifier>(ref.container(), args);
    });

} // namespace np
