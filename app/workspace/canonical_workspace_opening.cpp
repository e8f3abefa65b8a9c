/*
 * Opens the note workspace for one patient and tells the caller how the visit ended. The patient
 * is loaded under the session guard and checked against the arguments, then the route is pushed
 * and awaited until it is popped. The session and the caller's own condition are tested before the
 * load and again after both waits, since either can change meanwhile. Losing them ends quietly as
 * not opened, while a failure with both still intact also shows a message.
 */
#include "app/workspace/canonical_workspace_opening.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/patients/patient.h"
#include "app/patients/patient_service.h"
#include "app/session/session_guard.h"
#include "app/session/session_guard_impl.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"

namespace np {
namespace {

QCoro::Task<Patient> loadPatient(ProviderContainer *container, QString patientId)
{
    // Held in the coroutine frame so that the service stays alive across the wait below.
    const std::shared_ptr<PatientServiceRefactored> service = container->read(patientServiceProvider);
    Patient patient = co_await service->getPatientById(patientId);
    co_return patient;
}

QString unopenedText()
{
    return QObject::tr(
        "This note could not be opened in the current patient workspace. Check your access and try again.");
}

} // namespace

bool canonicalWorkspaceSessionMatches(const std::optional<CanonicalWorkspaceRouteArgs> &args,
                                      const AuthState &state)
{
    return args && args->isCurrent() && permitsClinicalWork(state, args->workspaceBinding.get());
}

const Provider<CanonicalWorkspacePatientLoader> canonicalWorkspacePatientLoaderProvider([](Ref &ref) {
    ProviderContainer *const container = &ref.container();
    return std::make_shared<CanonicalWorkspacePatientLoader>([container](QString patientId) {
        // The patient id is captured by copy, so the guard can run this call again after a token
        // refresh. The string it passes in is not used here.
        SessionGuard::Call<Patient> call = [container, patientId](QString) {
            return loadPatient(container, patientId);
        };
        return SessionGuard::runWithToken<Patient>(*container, std::move(call));
    });
});

QCoro::Task<CanonicalWorkspaceOpenResult>
openCanonicalWorkspaceWithResult(ProviderContainer &container, CanonicalWorkspaceRouteArgs args,
                                 std::function<bool()> sourceStillCurrent)
{
    ProviderContainer *const owner = &container;
    const std::optional<CanonicalWorkspaceRouteArgs> captured = args;
    const auto isCurrent = [owner, captured, sourceStillCurrent] {
        const AuthState &state = owner->read(authStateProvider)->state();
        return canonicalWorkspaceSessionMatches(captured, state)
               && (!sourceStillCurrent || sourceStillCurrent());
    };
    if (!isCurrent())
        co_return CanonicalWorkspaceOpenResult::notOpened();
    bool failed = false;
    QVariant popped;
    try {
        const std::shared_ptr<CanonicalWorkspacePatientLoader> loader =
            owner->read(canonicalWorkspacePatientLoaderProvider);
        QCoro::Task<Patient> loading = (*loader)(args.patientId);
        const Patient patient = co_await std::move(loading);
        if (!isCurrent())
            co_return CanonicalWorkspaceOpenResult::notOpened();
        // Asking for patient A and receiving patient B throws here, and the handler below turns
        // that into the general failure message.
        if (patient.id != args.patientId || patient.isAccessRestricted())
            throw CanonicalWorkspaceException(403,
                                              QString::fromLatin1("CANONICAL_WORKSPACE_CONTEXT_CHANGED"));
        AppNavigator *navigator = appNavigatorKey();
        if (navigator == nullptr)
            throw std::logic_error("no navigator");
        QCoro::Task<QVariant> shown =
            navigator->pushNamed(QString(route::noteWorkspace), QVariant::fromValue(args));
        popped = co_await std::move(shown);
    } catch (...) {
        // The exception is dropped: a failed load, the 403 above and a missing navigator end in
        // the same message.
        failed = true;
    }
    if (failed) {
        if (isCurrent()) {
            if (AppNavigator *navigator = appNavigatorKey())
                navigator->showSnackBar(unopenedText());
        }
        co_return CanonicalWorkspaceOpenResult::notOpened();
    }
    // A session lost during the visit overrides the route's answer: a popped {true, true} still
    // comes back as {false, false}.
    if (!isCurrent())
        co_return CanonicalWorkspaceOpenResult::notOpened();
    // The route was shown, so opened is set to true whatever was popped, and just the changed flag
    // is taken over: {false, true} becomes {true, true}. A pop without a result of this type
    // counts as no change.
    if (popped.metaType() == QMetaType::fromType<CanonicalWorkspaceOpenResult>())
        co_return CanonicalWorkspaceOpenResult{true, popped.value<CanonicalWorkspaceOpenResult>().changed};
    co_return CanonicalWorkspaceOpenResult::openedWithoutChange();
}

QCoro::Task<bool> openCanonicalWorkspace(ProviderContainer &container, CanonicalWorkspaceRouteArgs args,
                                         std::function<bool()> sourceStillCurrent)
{
    const CanonicalWorkspaceOpenResult result =
        co_await openCanonicalWorkspaceWithResult(container, std::move(args), std::move(sourceStillCurrent));
    co_return result.opened;
}

} // namespace np
