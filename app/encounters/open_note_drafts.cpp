/*
 * Loads the signed-in clinician's open drafts in two stages, so that a list can be shown before
 * patient names are known. The first provider fetches the drafts and reloads when the signed-in
 * user changes. The second waits for the first one's result and adds names to its own copy, so the
 * drafts are not fetched twice. A reload of the first sets off a reload of the second.
 */
#include "app/encounters/open_note_drafts.h"

#include "app/encounters/note_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/patients/patient_service.h"
#include "foundation/provider_container.h"

#include <QHash>

#include <memory>
#include <utility>

namespace np {

namespace {

QCoro::Task<QList<OpenNoteDraft>> loadSummaries(ProviderContainer *container)
{
    QList<OpenNoteDraft> drafts;
    // Signed out means an empty list and no request, rather than an error.
    if (!container->read(authStateProvider)->state().isAuthenticated())
        co_return drafts;
    const QList<Note> notes = co_await fetchDraftNotes(*container);
    for (const Note &note : notes)
        drafts.append(OpenNoteDraft{note});
    co_return drafts;
}

// Taking the shared pointer by value keeps the service alive in this coroutine until the read is
// done.
QCoro::Task<Patient> readPatient(std::shared_ptr<PatientServiceRefactored> service, QString patientId)
{
    Patient patient = co_await service->getPatientById(std::move(patientId));
    co_return patient;
}

QCoro::Task<QList<OpenNoteDraft>> loadNamed(ProviderContainer *container,
                                            std::shared_ptr<OpenNoteDraftsNotifier> summaries)
{
    // Outside any try block, so a failure to load the drafts becomes the failure of the named list
    // as well.
    QList<OpenNoteDraft> drafts = co_await summaries->future();
    // A clinician's drafts cluster on few patients: each patient is read
    // once, and a patient that could not be read is not asked for again.
    QHash<QString, std::optional<QString>> names;
    for (OpenNoteDraft &draft : drafts) {
        const QString patientId = draft.note.patientId;
        if (patientId.isEmpty())
            continue;
        auto known = names.constFind(patientId);
        if (known == names.constEnd()) {
            std::optional<QString> name;
            try {
                // The patient service signs its own requests for the session.
                const Patient patient =
                    co_await readPatient(container->read(patientServiceProvider), patientId);
                name = patient.displayName();
            } catch (...) {
                // A failed read costs only the name; the draft stays in the list.
                name.reset();
            }
            // A failure is stored too, as an empty name, which is what stops a second request:
            // drafts of patients A, B, A cause two reads even if A fails. The iterator is replaced
            // because the old one points at the end.
            known = names.insert(patientId, name);
        }
        draft.patientName = *known;
    }
    co_return drafts;
}

} // namespace

const Provider<OpenNoteDraftsNotifier> openNoteDraftSummariesProvider([](Ref &ref) {
    ProviderContainer *container = &ref.container();
    auto notifier = OpenNoteDraftsNotifier::start([container] { return loadSummaries(container); });
    // The listener holds the notifier weakly, so listening does not keep it alive.
    ref.listen(authStateProvider, [weak = std::weak_ptr<OpenNoteDraftsNotifier>(notifier)](
                                      const AuthState &previous, const AuthState &next) {
        // Changes that leave both the signed-in status and the user as they were do not cause a
        // reload.
        if (previous.isAuthenticated() == next.isAuthenticated() && previous.user() == next.user())
            return;
        if (auto self = weak.lock())
            self->reload();
    });
    return notifier;
});

const Provider<OpenNoteDraftsNotifier> openNoteDraftsProvider([](Ref &ref) {
    ProviderContainer *container = &ref.container();
    std::shared_ptr<OpenNoteDraftsNotifier> summaries = ref.watch(openNoteDraftSummariesProvider);
    auto notifier =
        OpenNoteDraftsNotifier::start([container, summaries] { return loadNamed(container, summaries); });
    // A reload of the drafts reloads the names with them.
    QObject::connect(summaries.get(), &FutureNotifierBase::stateChanged, notifier.get(),
                     [weak = std::weak_ptr<OpenNoteDraftsNotifier>(notifier), summaries = summaries.get()] {
                         // The sender is captured as a raw pointer because its own connection
                         // stores this lambda; a shared pointer here would make it keep itself
                         // alive.
                         auto self = weak.lock();
                         // Reacts only to the start of a load. The new loadNamed run then waits
                         // for that load itself, so reloading again on its completion would repeat
                         // the patient reads.
                         if (self && summaries->state().isLoading())
                             self->reload();
                     });
    return notifier;
});

} // namespace np
