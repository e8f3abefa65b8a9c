/*
 * Decides whether a note's workspace may be shown, shows it and reports what the visit came to.
 * openCanonicalWorkspace awaits check, which tests the session and the calling screen, loads the
 * patient and tests again. Only granted access pushes the route, and visited then reads the value
 * it was popped with. Currency is tested again after each wait, because the sign-in state or the
 * calling screen can change meanwhile.
 */
#include "app/workspace/workspace_opening.h"

#include "app/identity/auth_state_notifier.h"
#include "app/patients/patient.h"
#include "app/patients/patient_service.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"

#include <stdexcept>

namespace np {
namespace {

// The id and the service are held in this coroutine's frame, so both last until the patient has
// loaded.
QCoro::Task<Patient> loadPatient(ProviderContainer *container, QString patientId)
{
    const std::shared_ptr<PatientServiceRefactored> service = container->read(patientServiceProvider);
    Patient patient = co_await service->getPatientById(patientId);
    co_return patient;
}

} // namespace

bool canonicalWorkspaceSessionMatches(const std::optional<CanonicalWorkspaceRouteArgs> &args,
                                      const AuthState &state)
{
    // The order matters: absent arguments give false before anything is dereferenced.
    return args && args->isCurrent() && permitsClinicalWork(state, args->workspaceBinding.get());
}

const Provider<CanonicalWorkspacePatientLoader> canonicalWorkspacePatientLoaderProvider([](Ref &ref) {
    // Kept as a plain pointer, so the container must outlive the loader and its running loads.
    ProviderContainer *const container = &ref.container();
    // The patient service signs its own requests through the session's
    // authorised client, which already refreshes once and drops an answer
    // made for an identity that is no longer signed in.
    return std::make_shared<CanonicalWorkspacePatientLoader>(
        [container](QString patientId) { return loadPatient(container, std::move(patientId)); });
});

CanonicalWorkspaceOpening::CanonicalWorkspaceOpening(ProviderContainer &container,
                                                     CanonicalWorkspaceRouteArgs args,
                                                     std::function<bool()> sourceStillCurrent)
    : m_container(&container)
    , m_args(std::move(args))
    , m_sourceStillCurrent(std::move(sourceStillCurrent))
{
}

bool CanonicalWorkspaceOpening::isCurrent() const
{
    const AuthState &state = m_container->read(authStateProvider)->state();
    return canonicalWorkspaceSessionMatches(m_args, state)
           && (!m_sourceStillCurrent || m_sourceStillCurrent());
}

QCoro::Task<CanonicalWorkspaceOpening::Access> CanonicalWorkspaceOpening::check() const
{
    // Copied: the caller may let go of this opening while the patient loads.
    const CanonicalWorkspaceOpening opening = *this;
    if (!opening.isCurrent())
        co_return Access::stale;
    bool failed = false;
    try {
        const std::shared_ptr<CanonicalWorkspacePatientLoader> loader =
            opening.m_container->read(canonicalWorkspacePatientLoaderProvider);
        QCoro::Task<Patient> loading = (*loader)(opening.m_args.patientId);
        const Patient patient = co_await std::move(loading);
        // The answer may arrive after a sign-out or a change of screen; it is then dropped without
        // looking at the patient.
        if (!opening.isCurrent())
            co_return Access::stale;
        // A patient with another id than the one asked for is refused just like a restricted one.
        failed = patient.id != opening.m_args.patientId || patient.isAccessRestricted();
    } catch (...) {
        failed = true;
    }
    // A load that failed because the session ended is stale, so nothing is said; the same failure
    // in a current session is refused.
    if (failed)
        co_return opening.isCurrent() ? Access::refused : Access::stale;
    co_return Access::granted;
}

CanonicalWorkspaceOpenResult CanonicalWorkspaceOpening::visited(const QVariant &popped) const
{
    if (!isCurrent())
        return CanonicalWorkspaceOpenResult::notOpened();
    // Only "changed" is taken from the popped value, since the route was shown: {false, true}
    // becomes {true, true}. A value of another type, or none, counts as opened without change.
    if (popped.metaType() == QMetaType::fromType<CanonicalWorkspaceOpenResult>())
        return CanonicalWorkspaceOpenResult{true, popped.value<CanonicalWorkspaceOpenResult>().changed};
    return CanonicalWorkspaceOpenResult::openedWithoutChange();
}

QString CanonicalWorkspaceOpening::unopenedText()
{
    return QObject::tr(
        "This note could not be opened in the current patient workspace. Check your access and try again.");
}

// The opening is taken by value, so it stays usable here for as long as the route is shown.
QCoro::Task<CanonicalWorkspaceOpenResult> openCanonicalWorkspace(CanonicalWorkspaceOpening opening)
{
    bool failed = false;
    QVariant popped;
    try {
        const CanonicalWorkspaceOpening::Access access = co_await opening.check();
        if (access == CanonicalWorkspaceOpening::Access::stale)
            co_return CanonicalWorkspaceOpenResult::notOpened();
        AppNavigator *navigator = appNavigatorKey();
        // A refusal and a missing navigator are thrown so that they share the failure path of a
        // load or push that throws.
        if (access == CanonicalWorkspaceOpening::Access::refused || navigator == nullptr)
            throw std::runtime_error("workspace not opened");
        QCoro::Task<QVariant> shown =
            navigator->pushNamed(QString(route::noteWorkspace), QVariant::fromValue(opening.args()));
        // Resumes only when the route is popped, which may be long after the checks; visited
        // therefore tests currency again.
        popped = co_await std::move(shown);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The navigator is looked up again because the one used before the wait may be gone.
        // Without one, or once the opening is stale, the failure stays silent.
        if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && opening.isCurrent())
            navigator->showSnackBar(CanonicalWorkspaceOpening::unopenedText());
        co_return CanonicalWorkspaceOpenResult::notOpened();
    }
    co_return opening.visited(popped);
}

} // namespace np
