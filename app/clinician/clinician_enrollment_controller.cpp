/*
 * Turns each answer of the enrollment API into the phase a panel shows and, where the answer
 * allows, into the next call. An operation goes through request and runRequest to accept or fail;
 * accept derives the phase and lets scheduleRecovery resume, wait or refresh the session, which
 * leads back to request. Every start of work raises m_generation, and a coroutine or timer that
 * comes back with an older number changes nothing. The busy flag keeps requests from overlapping,
 * so it has to be cleared before a follow-up request. Session steps run beside this path, but
 * share the same generation, busy flag and failure handling.
 */
#include "app/clinician/clinician_enrollment_controller.h"

#include "app/clinician/clinician_enrollment_service.h"
#include "app/clinician/clinician_enrollment_session.h"
#include "app/identity/identity_registry.h"
#include "foundation/clock.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {

namespace {

using Phase = ClinicianSetupPhase;
using Status = ClinicianEnrollmentStatus;
using Action = ClinicianEnrollmentAction;
using Kind = ClinicianEnrollmentFailureKind;

// Not a coroutine itself: it hands on the task the API returns, which runRequest awaits while
// holding the API alive.
QCoro::Task<ClinicianEnrollment> callGet(ClinicianEnrollmentApi &api)
{
    return api.get();
}

QCoro::Task<ClinicianEnrollment> callResume(ClinicianEnrollmentApi &api)
{
    return api.resume();
}

QCoro::Task<ClinicianEnrollment> callRetry(ClinicianEnrollmentApi &api)
{
    return api.retry();
}

} // namespace

const QString ClinicianEnrollmentController::unconfirmedDetailsMessage =
    u"We couldn’t confirm that your details were saved. Review them and select Continue again."_s;

QString nameOf(ClinicianSetupPhase phase)
{
    // No default case, so a compiler can warn when a phase is added without a name; a value
    // outside the enum falls through to the null string below.
    switch (phase) {
    case Phase::checking:
        return u"checking"_s;
    case Phase::details:
        return u"details"_s;
    case Phase::preparing:
        return u"preparing"_s;
    case Phase::chooseClinicalMode:
        return u"chooseClinicalMode"_s;
    case Phase::ready:
        return u"ready"_s;
    case Phase::existingClinical:
        return u"existingClinical"_s;
    case Phase::review:
        return u"review"_s;
    case Phase::interrupted:
        return u"interrupted"_s;
    case Phase::retry:
        return u"retry"_s;
    case Phase::requiredStep:
        return u"requiredStep"_s;
    case Phase::restricted:
        return u"restricted"_s;
    case Phase::signIn:
        return u"signIn"_s;
    case Phase::patient:
        return u"patient"_s;
    }
    return {};
}

ClinicianEnrollmentController::InvalidationSource
ClinicianEnrollmentController::localAuthInvalidationsOf(IdentityRegistry &registry)
{
    // The returned function keeps this bare pointer, so the registry must still exist when the
    // function is called. The receiver is the connection's context object, which ends the
    // connection when the receiver is destroyed.
    IdentityRegistry *const source = &registry;
    return [source](QObject *receiver, std::function<void()> onInvalidation) {
        return QObject::connect(source, &IdentityRegistry::localAuthInvalidation, receiver,
                                [onInvalidation = std::move(onInvalidation)](qint64) { onInvalidation(); });
    };
}

ClinicianEnrollmentController::ClinicianEnrollmentController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    // An empty source is allowed: the controller then learns of a lost identity only through
    // isCurrent, when it is next asked to do something.
    if (m_deps.invalidations)
        m_invalidationSubscription = m_deps.invalidations(this, [this] { onInvalidation(); });
}

ClinicianEnrollmentController::~ClinicianEnrollmentController()
{
    // dispose stops the timer and the subscription; the flag is then changed through the shared
    // pointer, because suspended coroutines hold their own copy of that pointer and look at its
    // value.
    dispose();
    *m_alive = false;
}

// --- What the panel reads ---------------------------------------------------------------

bool ClinicianEnrollmentController::canOpen() const
{
    return isCurrent() && !m_state.busy && m_state.phase == Phase::chooseClinicalMode;
}

QString ClinicianEnrollmentController::enrollmentStatus() const
{
    return m_state.enrollment ? wireValueOf(m_state.enrollment->status) : QString();
}

QVariant ClinicianEnrollmentController::enrollmentVersion() const
{
    if (!m_state.enrollment || !m_state.enrollment->version)
        return {};
    return QVariant::fromValue(*m_state.enrollment->version);
}

QString ClinicianEnrollmentController::workspaceKind() const
{
    return m_state.enrollment ? m_state.enrollment->workspaceKind.value_or(QString()) : QString();
}

QVariantMap ClinicianEnrollmentController::savedDetails() const
{
    if (!m_state.enrollment || !m_state.enrollment->details)
        return {};
    return m_state.enrollment->details->toVariantMap();
}

QString ClinicianEnrollmentController::requiredStepName() const
{
    return m_state.requiredStep ? wireValueOf(*m_state.requiredStep) : QString();
}

// --- Bookkeeping ------------------------------------------------------------------------

bool ClinicianEnrollmentController::isCurrent() const
{
    // Without an identity check the controller counts as not current, so a missing dependency
    // blocks work instead of allowing it.
    return !m_disposed && !m_invalidated && m_deps.isCurrentIdentity
           && m_deps.isCurrentIdentity(m_deps.owner);
}

bool ClinicianEnrollmentController::accepts(qint64 generation) const
{
    // The number must match exactly: if a request started as 4 and another operation has since
    // made it 5, the answer to 4 is dropped.
    return isCurrent() && generation == m_generation;
}

bool ClinicianEnrollmentController::personaMaySetUp() const
{
    return m_deps.persona == AccountPersona::pending || m_deps.persona == AccountPersona::hcp;
}

void ClinicianEnrollmentController::notify()
{
    // dispose sets the flag before it clears state, so listeners hear nothing of a controller
    // being torn down.
    if (!m_disposed)
        emit stateChanged();
}

void ClinicianEnrollmentController::cancelTimer()
{
    m_timer.reset();
}

void ClinicianEnrollmentController::resetBudget()
{
    // Called from submit, retry and checkStatus, the user's own actions. accept also clears the
    // temporary failures, but the other two counters are cleared only here, so answers from the
    // server can't renew their own budget.
    m_temporaryFailures = 0;
    m_automaticSteps = 0;
    m_sessionRefreshes = 0;
}

void ClinicianEnrollmentController::onInvalidation()
{
    // The signal alone does not end this controller: it may arrive while the owner is still the
    // current identity, and then nothing changes.
    if (!m_deps.isCurrentIdentity || !m_deps.isCurrentIdentity(m_deps.owner))
        invalidate();
}

// --- Operations -------------------------------------------------------------------------

void ClinicianEnrollmentController::initialize()
{
    if (!isCurrent()) {
        invalidate();
        return;
    }
    if (m_deps.persona == AccountPersona::patient) {
        m_state.phase = Phase::patient;
    } else if (personaMaySetUp()) {
        // With a clinical home to fall back on, the server's own schedule is
        // not followed: the account already works.
        m_automaticRecovery = !m_deps.hasClinicalHome;
        // The phase stays `checking` while this first read is under way, because the call does not
        // ask for `preparing`.
        request(callGet, false);
    } else {
        m_state.phase = Phase::restricted;
    }
    notify();
}

void ClinicianEnrollmentController::submit(const ClinicianProfessionalDetails &details)
{
    // Only a pending persona may register, and only from the two phases that wait for the user's
    // input; elsewhere the call is ignored.
    if (!isCurrent() || m_state.busy || m_deps.persona != AccountPersona::pending
        || (m_state.phase != Phase::details && m_state.phase != Phase::requiredStep))
        return;
    resetBudget();
    // A deliberate action turns on following the server's schedule, even where initialize left it
    // off because of a clinical home.
    m_automaticRecovery = true;
    m_state.errorMessage.reset();
    // The details are captured by value, since the call may outlive the caller's object.
    Call call = [details](ClinicianEnrollmentApi &api) { return api.registerDetails(details); };
    request(std::move(call), true, true);
}

void ClinicianEnrollmentController::submit(const QVariantMap &details)
{
    submit(ClinicianProfessionalDetails::fromVariantMap(details));
}

void ClinicianEnrollmentController::retry()
{
    if (!isCurrent() || m_state.busy || m_state.phase == Phase::restricted || m_state.phase == Phase::signIn
        || m_state.phase == Phase::patient)
        return;
    resetBudget();
    m_automaticRecovery = true;
    const auto &stored = m_state.enrollment;
    // The stored state picks the call. With canRetry or an action required the server is asked to
    // retry; with no state or no version there is nothing to resume, so the state is read;
    // otherwise setup resumes. For example, `interrupted` at version 3 without canRetry resumes.
    if (stored && (stored->canRetry || stored->status == Status::actionRequired))
        request(callRetry, true);
    else if (!stored || !stored->version)
        request(callGet, true);
    else
        request(callResume, true);
}

void ClinicianEnrollmentController::checkStatus()
{
    if (!isCurrent() || m_state.busy)
        return;
    // The budget is renewed but m_automaticRecovery is left as it was: looking at the status does
    // not by itself opt in to automatic steps.
    resetBudget();
    request(callGet, false);
}

void ClinicianEnrollmentController::openWorkspace()
{
    if (!canOpen())
        return;
    const qint64 generation = ++m_generation;
    cancelTimer();
    m_state.busy = true;
    notify();
    // The callback runs only if the step finished without an error and yet the old identity is
    // still current, meaning the switch did not take effect. That is why success here leads to
    // `retry`.
    spawn(runSessionStep(
        generation, [](ClinicianEnrollmentSession &session) { return session.openClinicalMode(); },
        [this] {
            m_state.phase = Phase::retry;
            notify();
        }));
}

QCoro::Task<>
ClinicianEnrollmentController::runSessionStep(qint64 generation,
                                              std::function<QCoro::Task<>(ClinicianEnrollmentSession &)> step,
                                              std::function<void()> then)
{
    // Copies held by the coroutine keep the flag and the session valid across the await, even if
    // the controller is destroyed meanwhile.
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<ClinicianEnrollmentSession> session = m_deps.session;
    std::exception_ptr error;
    try {
        co_await step(*session);
    } catch (...) {
        error = std::current_exception();
    }
    // A switch that worked replaced the identity: nothing below runs then.
    if (!*alive || !accepts(generation))
        co_return;
    if (error) {
        fail(error, false);
        co_return;
    }
    // Cleared before the continuation, because request returns at once while busy is set and the
    // read after a refresh would never start.
    m_state.busy = false;
    then();
}

void ClinicianEnrollmentController::rejectAccountAccess(const ClinicianEnrollmentFailure &failure)
{
    if (!isCurrent() || (failure.kind() != Kind::session && failure.kind() != Kind::restricted))
        return;
    // Makes the answer of a request still in flight stale, so that it can't replace the refusal
    // with another phase.
    ++m_generation;
    cancelTimer();
    // Wrapped as an exception so that fail stays the one place where a failure kind becomes a
    // phase; it also clears busy.
    fail(std::make_exception_ptr(failure), false);
}

void ClinicianEnrollmentController::rejectAccountAccess(const QString &kind)
{
    if (kind == u"session")
        rejectAccountAccess(ClinicianEnrollmentFailure(Kind::session));
    else if (kind == u"restricted")
        rejectAccountAccess(ClinicianEnrollmentFailure(Kind::restricted));
}

void ClinicianEnrollmentController::invalidate()
{
    if (m_disposed || m_invalidated)
        return;
    // Nothing sets this back, so an invalidated controller stays at `signIn` and refuses further
    // operations. The saved details go with the enrollment, as they belong to an identity that is
    // no longer signed in.
    m_invalidated = true;
    ++m_generation;
    cancelTimer();
    m_state.enrollment.reset();
    m_state.requiredStep.reset();
    m_state.errorMessage.reset();
    m_state.busy = false;
    m_state.phase = Phase::signIn;
    notify();
}

void ClinicianEnrollmentController::dispose()
{
    if (m_disposed)
        return;
    // Set first so that the rest runs once and isCurrent is false from here on. Disconnecting a
    // connection that was never made is harmless.
    m_disposed = true;
    ++m_generation;
    cancelTimer();
    QObject::disconnect(m_invalidationSubscription);
    m_state.enrollment.reset();
}

// --- Requests ---------------------------------------------------------------------------

void ClinicianEnrollmentController::request(Call call, bool preparing, bool registrationSubmission)
{
    // Timers and continuations also come through here, so the conditions are checked again rather
    // than left to the callers.
    if (!isCurrent() || m_state.busy || !personaMaySetUp())
        return;
    const qint64 generation = ++m_generation;
    cancelTimer();
    m_state.busy = true;
    m_state.requiredStep.reset();
    // Without this flag the shown phase stays while busy is set, which suits background polls.
    if (preparing)
        m_state.phase = Phase::preparing;
    notify();
    spawn(runRequest(std::move(call), generation, registrationSubmission));
}

QCoro::Task<> ClinicianEnrollmentController::runRequest(Call call, qint64 generation,
                                                        bool registrationSubmission)
{
    // The coroutine holds its own references, because the controller may be destroyed while the
    // call is awaited.
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<ClinicianEnrollmentApi> api = m_deps.api;
    std::exception_ptr error;
    std::optional<ClinicianEnrollment> result;
    try {
        result = co_await call(*api);
    } catch (...) {
        error = std::current_exception();
    }
    // Made for an identity, a request or a controller that is gone: dropped
    // without a trace.
    if (!*alive || !accepts(generation))
        co_return;
    if (!error) {
        try {
            accept(std::move(*result));
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
    }
    // Checked again because accept can start a newer request before it returns; a failure of the
    // older one must not overwrite that request's state.
    if (accepts(generation))
        fail(error, registrationSubmission);
}

void ClinicianEnrollmentController::accept(ClinicianEnrollment next)
{
    // The server's state never goes back: a lower or missing version after
    // a versioned one is somebody else's answer.
    const auto &stored = m_state.enrollment;
    // Runs before anything is stored. With version 5 held, 5 again or 6 is accepted, while 4 or no
    // version throws and ends as `restricted` in fail.
    if (stored && stored->version && (!next.version || *next.version < *stored->version))
        throw ClinicianEnrollmentFailure(Kind::invalid);
    const bool detailsRequired = next.status == Status::detailsRequired;
    m_state.enrollment = std::move(next);
    m_temporaryFailures = 0;
    m_state.busy = false;
    // While details are still required the message stays, so the form can show that an earlier
    // submission was not confirmed.
    if (!detailsRequired)
        m_state.errorMessage.reset();
    m_state.phase = phaseFor(*m_state.enrollment);
    if (m_state.phase == Phase::restricted)
        m_state.enrollment.reset();
    notify();
    // Comes last because it needs busy cleared and the new enrollment stored, and because it may
    // replace the phase just announced.
    scheduleRecovery();
}

ClinicianSetupPhase ClinicianEnrollmentController::phaseFor(const ClinicianEnrollment &enrollment)
{
    const AccountPersona persona = m_deps.persona;
    // Finishing setup fits only an hcp persona and choosing the hcp mode only a pending one; any
    // other pairing is treated as an invalid answer.
    if ((enrollment.nextAction == Action::finishSetup && persona != AccountPersona::hcp)
        || (enrollment.nextAction == Action::selectHcp && persona != AccountPersona::pending))
        throw ClinicianEnrollmentFailure(Kind::invalid);
    if (enrollment.status == Status::restricted)
        return Phase::restricted;
    // Tested before the status switch, so an hcp account with a clinical home and no version gets
    // `existingClinical`, not the details form.
    if (m_deps.hasClinicalHome && persona == AccountPersona::hcp
        && (!enrollment.version || enrollment.status == Status::reviewRequired))
        return Phase::existingClinical;
    if (enrollment.clinicalWorkspaceReady) {
        if (persona != AccountPersona::hcp)
            throw ClinicianEnrollmentFailure(Kind::invalid);
        return Phase::ready;
    }
    if (enrollment.nextAction == Action::selectHcp)
        return Phase::chooseClinicalMode;
    // The starting value covers a status outside the enum: it ends in the most closed phase.
    Phase phase = Phase::restricted;
    switch (enrollment.status) {
    case Status::detailsRequired:
        phase = Phase::details;
        break;
    case Status::preparing:
        phase = Phase::preparing;
        break;
    case Status::reviewRequired:
        phase = Phase::review;
        break;
    case Status::interrupted:
        phase = Phase::interrupted;
        break;
    case Status::retryRequired:
        phase = Phase::retry;
        break;
    case Status::actionRequired:
        phase = Phase::requiredStep;
        break;
    case Status::restricted:
        phase = Phase::restricted;
        break;
    // Reached only when the server says ready but neither the workspace is ready nor a mode is to
    // be chosen, which contradicts itself.
    case Status::ready:
        throw ClinicianEnrollmentFailure(Kind::invalid);
    }
    // An account that already works in clinical mode does not sit and wait
    // for a workspace being prepared: the user chooses to try again.
    if (m_deps.hasClinicalHome && !m_automaticRecovery && phase == Phase::preparing
        && enrollment.nextAction != Action::finishSetup)
        phase = Phase::retry;
    return phase;
}

void ClinicianEnrollmentController::fail(const std::exception_ptr &error, bool registrationSubmission)
{
    // An exception of any other type keeps this value and so ends in `restricted`, without
    // automatic recovery.
    Kind kind = Kind::invalid;
    std::optional<ClinicianEnrollmentRequiredStep> step;
    try {
        std::rethrow_exception(error);
    } catch (const ClinicianEnrollmentFailure &failure) {
        kind = failure.kind();
        step = failure.requiredStep();
    } catch (...) {
    }
    m_state.busy = false;
    m_state.requiredStep = step;
    switch (kind) {
    case Kind::temporary: {
        // Consecutive failures wait longer each time: 2, 4 and 6 seconds for the first three. The
        // fourth shows `retry` and starts no timer. A reply that accept takes in sets the count
        // back to zero.
        const int failures = ++m_temporaryFailures;
        const bool recovering = failures <= maxConsecutiveTemporaryFailures;
        m_state.phase = recovering ? Phase::interrupted : Phase::retry;
        if (registrationSubmission)
            m_state.errorMessage = unconfirmedDetailsMessage;
        notify();
        if (recovering)
            schedule(temporaryRetryStep * failures, [this] { request(callGet, false); });
        return;
    }
    case Kind::session:
        m_state.phase = Phase::signIn;
        break;
    case Kind::restricted:
    case Kind::invalid:
        m_state.phase = Phase::restricted;
        break;
    case Kind::requiredStep:
        m_state.phase = step == ClinicianEnrollmentRequiredStep::signIn ? Phase::signIn : Phase::requiredStep;
        break;
    }
    notify();
}

// --- Recovery ---------------------------------------------------------------------------

bool ClinicianEnrollmentController::takeAutomaticStep()
{
    // Counted before the comparison: steps 1 to 24 pass, and the 25th is refused and shows `retry`
    // until a user action renews the budget.
    if (++m_automaticSteps <= maxAutomaticSteps)
        return true;
    m_state.phase = Phase::retry;
    notify();
    return false;
}

void ClinicianEnrollmentController::schedule(std::chrono::milliseconds delay, std::function<void()> action)
{
    if (!takeAutomaticStep())
        return;
    // Remembered but not raised: the timer belongs to the current state, and any newer operation
    // makes it stale even if it still fires.
    const qint64 generation = m_generation;
    // Versions start at 1, so 0 stands for none.
    const auto versionNow = [this] {
        return m_state.enrollment ? m_state.enrollment->version.value_or(0) : qint64(0);
    };
    const qint64 version = versionNow();
    cancelTimer();
    m_timer = TimerFactory::current().startSingleShot(delay, [this, generation, version, versionNow, action] {
        if (accepts(generation) && versionNow() == version)
            action();
    });
}

void ClinicianEnrollmentController::scheduleRecovery()
{
    if (!isCurrent() || m_state.busy || !m_state.enrollment || !m_state.enrollment->nextAction)
        return;
    const Action next = *m_state.enrollment->nextAction;
    const auto resumeNow = [this] {
        // Counted like a timer: a server that keeps answering "resume" must
        // not hold the client in a loop of requests.
        if (takeAutomaticStep())
            request(callResume, true);
    };
    // Placed before the m_automaticRecovery check, so an hcp account's last step is completed even
    // when a clinical home keeps other recovery off.
    if (next == Action::finishSetup && m_deps.persona == AccountPersona::hcp) {
        resumeNow();
        return;
    }
    if (!m_automaticRecovery)
        return;
    switch (next) {
    case Action::resume:
        resumeNow();
        break;
    case Action::wait:
        schedule(waitDelay, [this] { request(callResume, false); });
        break;
    case Action::resumeAfterDelay: {
        // A missing time counts as now, giving no delay. A time 10 minutes ahead is cut to 300
        // seconds, and one already past becomes 0 rather than negative; each still uses an
        // automatic step.
        const QDateTime retryAt = m_state.enrollment->retryAt.value_or(Clock::current().now());
        const auto until = std::chrono::milliseconds(Clock::current().now().msecsTo(retryAt));
        const auto delay = std::clamp(until, std::chrono::milliseconds(0), maxResumeDelay);
        schedule(delay, [this] { request(callResume, false); });
        break;
    }
    case Action::refreshSession:
        // Two refreshes per user action; if the server asks for a third, the user has to act.
        if (m_sessionRefreshes < maxSessionRefreshes) {
            refreshAndReconcile();
        } else {
            m_state.phase = Phase::retry;
            notify();
        }
        break;
    // The remaining actions need the user or somebody else, so no timer is started.
    default:
        break;
    }
}

void ClinicianEnrollmentController::refreshAndReconcile()
{
    if (!isCurrent() || m_state.busy)
        return;
    const qint64 generation = ++m_generation;
    ++m_sessionRefreshes;
    m_state.busy = true;
    m_state.phase = Phase::preparing;
    notify();
    // The refreshed session says nothing about the setup itself, so the server's state is read
    // again afterwards.
    spawn(runSessionStep(
        generation, [](ClinicianEnrollmentSession &session) { return session.refresh(); },
        [this] { request(callGet, false); }));
}

} // namespace np
