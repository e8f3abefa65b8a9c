#include "app/chart/patient_detail_notifier.h"

#include "app/encounters/encounter_service.h"
#include "app/encounters/note_service.h"
#include "app/identity/auth_service.h"
#include "app/net/api_exception.h"
#include "app/net/sanitize_error_for_display.h"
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

namespace {

// A failed notes load in the chart's own words: the status of a server's
// refusal, never its text.
QString notesFailureSentence(const std::exception_ptr &failure)
{
    const QString prefix = QStringLiteral("Failed to load notes");
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return prefix + QStringLiteral(" (%1). Please try again.").arg(error.statusCode());
    } catch (...) {
    }
    return prefix + QStringLiteral(". Please try again.");
}

} // namespace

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

    // Either list unreadable fails the chart as a whole: an empty list
    // shown in its place would read as "none".
    std::exception_ptr failure;
    QString sentence;
    QList<Encounter> encounters;
    QList<Note> notes;
    try {
        encounters = co_await fetchEncountersForPatient(*container, patientId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillWanted())
        co_return;
    if (failure) {
        sentence = sanitizeErrorForDisplay(failure);
    } else {
        try {
            notes = co_await fetchNotesForPatient(*container, patientId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!stillWanted())
            co_return;
        if (failure)
            sentence = notesFailureSentence(failure);
    }

    if (failure) {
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
