/*
 * Keeps the state behind the review queue list and the detail screen of a single item. A
 * controller holds one state value; each step builds a changed copy with copyWith, and setState
 * stores it and emits stateChanged. The loading methods are coroutines that read the service from
 * the container, await it and turn a failure into a message. List actions first store the new
 * patient, filter or offset and then run loadQueue, which takes its request from that state, so
 * this order matters. Submitting an action needs a loaded detail, and a success or a conflict
 * loads it again.
 */
#include "app/care_team/problem_review_queue_controllers.h"

#include "app/account/user_role_notifier.h"
#include "app/care_team/problem_review_queue_service.h"
#include "app/net/api_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/patients/patient_service.h"
#include "app/session/session_expired_exception.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QHashFunctions>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

namespace np {

namespace {

const QString kBootstrapContext = QStringLiteral("Unable to load assigned patients");
const QString kQueueContext = QStringLiteral("Unable to load review queue");
const QString kDetailContext = QStringLiteral("Unable to load queue item detail");
const QString kSpecificityContext = QStringLiteral("Unable to load specificity suggestions");
const QString kSubmitContext = QStringLiteral("Unable to submit review action");

const QString kWorkflowUnavailable =
    QStringLiteral("Review workflow is currently unavailable in this environment.");
const QString kActionsUnavailable =
    QStringLiteral("Review actions are currently unavailable in this environment.");
const QString kItemChanged =
    QStringLiteral("This item was updated by another reviewer. Latest data has been reloaded.");
const QString kSubmitted = QStringLiteral("Review action submitted successfully.");
const QString kNoDetail = QStringLiteral("Review item detail is unavailable.");
const QString kNotActionable = QStringLiteral("This review item is not actionable in its current state.");

constexpr int kDefaultPageSize = 25;

// Missing, empty and whitespace-only text count alike, so a patient id of two spaces is treated as
// no selection and an error message of spaces as no error.
bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

// The status of a server's refusal, or none for any other failure.
std::optional<int> apiStatus(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error.statusCode();
    } catch (...) {
    }
    return std::nullopt;
}

// An exception_ptr does not show its type, so the failure is rethrown to sort it: a server refusal
// words itself, an expired session has a fixed text, and the rest goes through the sanitizer with
// the context as its lead.
QString failureText(const std::exception_ptr &failure, const QString &context)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return error.safeDisplayMessage(context);
    } catch (const SessionExpiredException &) {
        return sessionExpiredDisplayText();
    } catch (...) {
    }
    return sanitizeErrorForDisplay(failure, context);
}

} // namespace

// ---------------------------------------------------------------- list state

ProblemReviewQueueListState
ProblemReviewQueueListState::copyWith(const ProblemReviewQueueListStateChanges &changes) const
{
    ProblemReviewQueueListState next = *this;
    if (changes.patients)
        next.patients = *changes.patients;
    // An empty optional means "keep", so it cannot also mean "remove"; the separate flag does
    // that, and it is tested first so that it wins when both are given.
    if (changes.clearSelectedPatientId)
        next.selectedPatientId.reset();
    else if (changes.selectedPatientId)
        next.selectedPatientId = changes.selectedPatientId;
    if (changes.items)
        next.items = *changes.items;
    if (changes.isLoadingPatients)
        next.isLoadingPatients = *changes.isLoadingPatients;
    if (changes.isLoadingQueue)
        next.isLoadingQueue = *changes.isLoadingQueue;
    if (changes.clearErrorMessage)
        next.errorMessage.reset();
    else if (changes.errorMessage)
        next.errorMessage = changes.errorMessage;
    if (changes.clearCapabilityMessage)
        next.capabilityMessage.reset();
    else if (changes.capabilityMessage)
        next.capabilityMessage = changes.capabilityMessage;
    if (changes.selectedStatus)
        next.selectedStatus = *changes.selectedStatus;
    if (changes.includeDeferred)
        next.includeDeferred = *changes.includeDeferred;
    if (changes.deferredOnly)
        next.deferredOnly = *changes.deferredOnly;
    if (changes.limit)
        next.limit = *changes.limit;
    if (changes.offset)
        next.offset = *changes.offset;
    if (changes.total)
        next.total = *changes.total;
    return next;
}

bool ProblemReviewQueueListState::hasError() const
{
    return !isBlank(errorMessage);
}

bool ProblemReviewQueueListState::hasCapabilityIssue() const
{
    return !isBlank(capabilityMessage);
}

int ProblemReviewQueueListState::pageSize() const
{
    // Never below 1, which keeps the divisions in currentPage and pageCount away from zero and
    // makes nextPage move forward.
    return limit < 1 ? kDefaultPageSize : limit;
}

int ProblemReviewQueueListState::currentPage() const
{
    // Integer division: with a size of 25, offsets 0 to 24 are page 1 and offset 50 is page 3.
    return offset / pageSize() + 1;
}

int ProblemReviewQueueListState::pageCount() const
{
    // Subtracting 1 first keeps a full last page from counting twice: with a size of 25, a total
    // of 50 gives 49 / 25 + 1 = 2 and 51 gives 3. An empty queue still has one page.
    return total <= 0 ? 1 : (total - 1) / pageSize() + 1;
}

// ----------------------------------------------------------- list controller

ProblemReviewQueueListController::ProblemReviewQueueListController(ProviderContainer &container,
                                                                   QObject *parent)
    : QObject(parent)
    , m_container(&container)
{
}

ProblemReviewQueueListController::~ProblemReviewQueueListController() = default;

void ProblemReviewQueueListController::setState(ProblemReviewQueueListState next)
{
    // Stored before the signal, so a slot that calls state() sees the new value. References into
    // the old state must not be used after this.
    m_state = std::move(next);
    emit stateChanged();
}

QCoro::Task<void> ProblemReviewQueueListController::bootstrap()
{
    // The controller may be destroyed while the request is awaited. The guard turns null then, and
    // members are touched after the await only once it has been checked.
    QPointer<ProblemReviewQueueListController> self(this);
    change({.isLoadingPatients = true, .clearErrorMessage = true, .clearCapabilityMessage = true});
    std::exception_ptr failure;
    QList<Patient> patients;
    try {
        // Read inside the try, so an exception while the service is being made also ends as a
        // message on the state.
        const std::shared_ptr<PatientServiceRefactored> service = m_container->read(patientServiceProvider);
        patients = co_await service->fetchMyPatients();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The patients, selection and items from an earlier load are left as they were; only the
        // loading flag and the message change.
        self->change({.isLoadingPatients = false, .errorMessage = failureText(failure, kBootstrapContext)});
        co_return;
    }
    if (patients.isEmpty()) {
        self->change({.patients = patients,
                      .clearSelectedPatientId = true,
                      .items = QList<ProblemReviewQueueItem>(),
                      .isLoadingPatients = false,
                      .offset = 0,
                      .total = 0});
        // A load still on its way belongs to a selection that no longer exists.
        ++self->m_queueGeneration;
        co_return;
    }
    const QString first = patients.first().id;
    // The selection has to be stored before loadQueue, which takes the patient from the state. The
    // patient loading flag drops here, so the list of patients can show while the queue is still
    // on its way.
    self->change({.patients = patients, .selectedPatientId = first, .isLoadingPatients = false});
    co_await self->loadQueue();
}

QCoro::Task<void> ProblemReviewQueueListController::refreshPatients()
{
    return bootstrap();
}

QCoro::Task<void> ProblemReviewQueueListController::loadQueue()
{
    QPointer<ProblemReviewQueueListController> self(this);
    // Each load supersedes the ones before it: their answers are for a
    // selection or filter that is no longer on screen.
    const std::uint64_t generation = ++m_queueGeneration;
    // Copied, because the state may move on during the await; the copy is compared with the
    // selection when the answer arrives.
    const std::optional<QString> patientId = m_state.selectedPatientId;
    // The generation was counted before this check, so leaving early still retires a load that is
    // on its way.
    if (isBlank(patientId)) {
        change({.items = QList<ProblemReviewQueueItem>(),
                .offset = 0,
                .total = 0,
                .clearErrorMessage = true,
                .clearCapabilityMessage = true});
        co_return;
    }
    change({.isLoadingQueue = true, .clearErrorMessage = true, .clearCapabilityMessage = true});
    // The filters and the page are fixed before the await, so the request matches what was chosen
    // when this load began. The size comes from pageSize(), so a stored limit below 1 is never
    // sent.
    const QStringList statuses{m_state.selectedStatus};
    const bool includeDeferred = m_state.includeDeferred;
    const bool deferredOnly = m_state.deferredOnly;
    const int limit = m_state.pageSize();
    const int offset = m_state.offset;
    std::exception_ptr failure;
    ProblemReviewQueueListResponse response;
    try {
        const std::shared_ptr<ProblemReviewQueueService> service =
            m_container->read(problemReviewQueueServiceProvider);
        response = co_await service->listPatientQueue(*patientId, statuses, includeDeferred, deferredOnly,
                                                      limit, offset);
    } catch (...) {
        failure = std::current_exception();
    }
    // The guard is tested first because the other two tests go through it. A stale answer is
    // dropped whole, its failure included, so an old error cannot appear over a newer choice.
    if (!self || generation != self->m_queueGeneration || self->m_state.selectedPatientId != patientId)
        co_return;
    if (!failure) {
        // The page position is taken from the answer, not from the request: if 25 were asked for
        // and the server reported a limit of 10, the next page would start 10 further on.
        self->change({.items = std::move(response.items),
                      .isLoadingQueue = false,
                      .limit = response.pagination.limit,
                      .offset = response.pagination.offset,
                      .total = response.pagination.total});
        co_return;
    }
    // A 404 is read as the workflow not being offered here, so it sets the capability message
    // instead of an error and empties the list. A failure that is no server refusal has no status
    // and never matches.
    if (apiStatus(failure) == 404) {
        self->change({.items = QList<ProblemReviewQueueItem>(),
                      .isLoadingQueue = false,
                      .capabilityMessage = kWorkflowUnavailable,
                      .total = 0});
        co_return;
    }
    // The items already on screen stay, with the error beside them.
    self->change({.isLoadingQueue = false, .errorMessage = failureText(failure, kQueueContext)});
}

QCoro::Task<void> ProblemReviewQueueListController::refreshQueue()
{
    return loadQueue();
}

QCoro::Task<void> ProblemReviewQueueListController::selectPatient(QString patientId)
{
    // Back to the first page, since an offset into another patient's queue means nothing here and
    // could lie past the end of this one.
    change({.selectedPatientId = patientId,
            .offset = 0,
            .clearErrorMessage = true,
            .clearCapabilityMessage = true});
    co_await loadQueue();
}

QCoro::Task<void> ProblemReviewQueueListController::setStatus(QString status)
{
    if (!problemReviewQueueStatuses().contains(status))
        co_return;
    change(
        {.selectedStatus = status, .offset = 0, .clearErrorMessage = true, .clearCapabilityMessage = true});
    co_await loadQueue();
}

QCoro::Task<void> ProblemReviewQueueListController::setIncludeDeferred(bool includeDeferred)
{
    // A filter changes how many items match, so paging starts again at the beginning.
    change({.includeDeferred = includeDeferred,
            .offset = 0,
            .clearErrorMessage = true,
            .clearCapabilityMessage = true});
    co_await loadQueue();
}

QCoro::Task<void> ProblemReviewQueueListController::setDeferredOnly(bool deferredOnly)
{
    change({.deferredOnly = deferredOnly,
            .offset = 0,
            .clearErrorMessage = true,
            .clearCapabilityMessage = true});
    co_await loadQueue();
}

QCoro::Task<void> ProblemReviewQueueListController::nextPage()
{
    if (!m_state.canGoNext())
        co_return;
    // With a size of 25 and a total of 60, offset 25 moves to 50; there canGoNext() compares 75
    // with 60 and further calls do nothing.
    change({.offset = m_state.offset + m_state.pageSize()});
    co_await loadQueue();
}

QCoro::Task<void> ProblemReviewQueueListController::previousPage()
{
    if (!m_state.canGoPrevious())
        co_return;
    // The offset can be one the server reported and need not be a multiple of the size: from 10
    // with a size of 25 the result would be -15, so it stops at 0.
    change({.offset = std::max(0, m_state.offset - m_state.pageSize())});
    co_await loadQueue();
}

const Provider<ProblemReviewQueueListController> problemReviewQueueListControllerProvider(
    [](Ref &ref) {
        auto controller = std::make_shared<ProblemReviewQueueListController>(ref.container());
        // Started once the container has finished making the controller: the
        // bootstrap reads other providers of the same container.
        scheduleMicrotask([weak = std::weak_ptr<ProblemReviewQueueListController>(controller)] {
            // The task holds a weak pointer so that it does not keep the controller alive; if the
            // container has let go of it by now, nothing is loaded.
            if (const auto self = weak.lock())
                spawn(self->refreshPatients());
        });
        return controller;
    },
    ProviderLifetime::autoDispose);

// -------------------------------------------------------------- detail state

size_t qHash(const ProblemReviewQueueDetailArgs &args, size_t seed) noexcept
{
    // Hashes the same field that equality compares, so equal keys get equal hashes.
    return ::qHash(args.queueItemId, seed);
}

ProblemReviewQueueDetailState
ProblemReviewQueueDetailState::copyWith(const ProblemReviewQueueDetailStateChanges &changes) const
{
    ProblemReviewQueueDetailState next = *this;
    // There is no flag to clear the detail: once loaded it can be replaced but not removed, so a
    // failed reload leaves the last item on screen.
    if (changes.detail)
        next.detail = changes.detail;
    if (changes.isLoading)
        next.isLoading = *changes.isLoading;
    if (changes.isSubmittingAction)
        next.isSubmittingAction = *changes.isSubmittingAction;
    if (changes.isLoadingSpecificity)
        next.isLoadingSpecificity = *changes.isLoadingSpecificity;
    if (changes.actionsUnavailable)
        next.actionsUnavailable = *changes.actionsUnavailable;
    if (changes.specificityUnavailable)
        next.specificityUnavailable = *changes.specificityUnavailable;
    if (changes.clearErrorMessage)
        next.errorMessage.reset();
    else if (changes.errorMessage)
        next.errorMessage = changes.errorMessage;
    if (changes.clearActionMessage)
        next.actionMessage.reset();
    else if (changes.actionMessage)
        next.actionMessage = changes.actionMessage;
    if (changes.clearActionErrorMessage)
        next.actionErrorMessage.reset();
    else if (changes.actionErrorMessage)
        next.actionErrorMessage = changes.actionErrorMessage;
    if (changes.clearSpecificity)
        next.specificity.reset();
    else if (changes.specificity)
        next.specificity = changes.specificity;
    return next;
}

bool ProblemReviewQueueDetailState::isActionable() const
{
    // The detail is tested first because the next test reads through it.
    return detail && detail->queueItem.isPending() && !actionsUnavailable;
}

// --------------------------------------------------------- detail controller

ProblemReviewQueueDetailController::ProblemReviewQueueDetailController(ProviderContainer &container,
                                                                       ProblemReviewQueueDetailArgs args,
                                                                       QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_args(std::move(args))
{
}

ProblemReviewQueueDetailController::~ProblemReviewQueueDetailController() = default;

void ProblemReviewQueueDetailController::setState(ProblemReviewQueueDetailState next)
{
    m_state = std::move(next);
    emit stateChanged();
}

void ProblemReviewQueueDetailController::clearTransientMessages()
{
    // Without a message no signal is sent, so a screen that calls this in answer to stateChanged
    // causes one more signal and not an endless round.
    if (!m_state.actionMessage && !m_state.actionErrorMessage)
        return;
    change({.clearActionMessage = true, .clearActionErrorMessage = true});
}

QCoro::Task<void> ProblemReviewQueueDetailController::load(bool includeLoading)
{
    QPointer<ProblemReviewQueueDetailController> self(this);
    // Passing false switches the loading flag off instead of leaving it as it is, so a refresh or
    // the reload after an action keeps the item visible. Messages from earlier steps are cleared
    // in both cases.
    change({.isLoading = includeLoading,
            .clearErrorMessage = true,
            .clearActionMessage = true,
            .clearActionErrorMessage = true});
    const QString queueItemId = m_args.queueItemId;
    std::exception_ptr failure;
    std::optional<ProblemReviewQueueDetailResponse> detail;
    try {
        const std::shared_ptr<ProblemReviewQueueService> service =
            m_container->read(problemReviewQueueServiceProvider);
        detail = co_await service->getQueueItemDetail(queueItemId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->change({.isLoading = false, .errorMessage = failureText(failure, kDetailContext)});
        co_return;
    }
    // The detail must be stored first, because loadSpecificity returns at once without one.
    // Loading ends here, so the item can be shown while its suggestions are still being fetched.
    self->change({.detail = std::move(detail), .isLoading = false});
    co_await self->loadSpecificity();
}

QCoro::Task<void> ProblemReviewQueueDetailController::refresh()
{
    return load(false);
}

QCoro::Task<void> ProblemReviewQueueDetailController::loadSpecificity()
{
    if (!m_state.detail)
        co_return;
    QPointer<ProblemReviewQueueDetailController> self(this);
    change({.isLoadingSpecificity = true, .clearActionErrorMessage = true});
    const QString queueItemId = m_args.queueItemId;
    std::exception_ptr failure;
    std::optional<ProblemReviewSpecificityResponse> specificity;
    try {
        const std::shared_ptr<ProblemReviewQueueService> service =
            m_container->read(problemReviewQueueServiceProvider);
        specificity = co_await service->getDeterministicSpecificitySuggestions(queueItemId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // A success takes back an earlier "unavailable", unlike actionsUnavailable, which no step
        // here resets.
        self->change({.isLoadingSpecificity = false,
                      .specificityUnavailable = false,
                      .specificity = std::move(specificity)});
        co_return;
    }
    // Missing suggestions are no error for the reviewer: a 404 sets the flag, drops old
    // suggestions and gives no message. Other failures keep the old suggestions and report through
    // the action error, so the item itself is not shown as failed.
    if (apiStatus(failure) == 404) {
        self->change(
            {.isLoadingSpecificity = false, .specificityUnavailable = true, .clearSpecificity = true});
        co_return;
    }
    self->change(
        {.isLoadingSpecificity = false, .actionErrorMessage = failureText(failure, kSpecificityContext)});
}

QCoro::Task<void> ProblemReviewQueueDetailController::submitAction(QString actionType,
                                                                   std::optional<QDateTime> deferUntil,
                                                                   std::optional<QString> note,
                                                                   std::optional<QString> reasonCode)
{
    // Checked apart from isActionable(), which is also false without a detail, so that the
    // reviewer is told which of the two is the case.
    if (!m_state.detail) {
        change({.actionErrorMessage = kNoDetail});
        co_return;
    }
    // After a 404 has set actionsUnavailable, later submissions end here and no request is sent.
    if (!m_state.isActionable()) {
        change({.actionErrorMessage = kNotActionable});
        co_return;
    }
    QPointer<ProblemReviewQueueDetailController> self(this);
    change({.isSubmittingAction = true, .clearActionMessage = true, .clearActionErrorMessage = true});
    // Taken after change(), which replaces the whole state and would leave an earlier reference
    // dangling. For the same reason the request is filled completely before the await.
    const ProblemReviewQueueItem &item = m_state.detail->queueItem;
    ProblemReviewQueueActionRequest request;
    request.actionType = actionType;
    request.requestIdempotencyKey = buildProblemReviewIdempotencyKey(actionType, item.id());
    // The version the reviewer has on screen goes along with the action; a 409 answer is read
    // below as someone else having changed the item since.
    request.expectedVersion = item.resolutionVersion();
    request.reasonCode = reasonCode;
    request.note = note;
    request.deferredUntil = deferUntil;
    const QString queueItemId = m_args.queueItemId;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<ProblemReviewQueueService> service =
            m_container->read(problemReviewQueueServiceProvider);
        co_await service->submitAction(queueItemId, request);
    } catch (...) {
        // The failure is kept and handled after the try, because a co_await is not allowed inside
        // a catch handler and the conflict case has to await a reload.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // The reload clears the action messages as its first step, so a listener has to take this
        // text on the stateChanged sent here.
        self->change({.isSubmittingAction = false, .actionMessage = kSubmitted});
        co_await self->load(false);
        co_return;
    }
    const std::optional<int> status = apiStatus(failure);
    if (status == 404) {
        // No reload here: the loaded item stays readable, and the flag makes it no longer
        // actionable.
        self->change({.isSubmittingAction = false,
                      .actionsUnavailable = true,
                      .actionErrorMessage = kActionsUnavailable});
        co_return;
    }
    if (status == 409) {
        self->change({.isSubmittingAction = false, .actionErrorMessage = kItemChanged});
        co_await self->load(false);
        co_return;
    }
    // The detail and its version are left alone, so an item that is still pending can be submitted
    // again.
    self->change({.isSubmittingAction = false, .actionErrorMessage = failureText(failure, kSubmitContext)});
}

const ProviderFamily<ProblemReviewQueueDetailArgs, ProblemReviewQueueDetailController>
    problemReviewQueueDetailControllerProvider([](Ref &ref, const ProblemReviewQueueDetailArgs &args) {
        auto controller = std::make_shared<ProblemReviewQueueDetailController>(ref.container(), args);
        scheduleMicrotask([weak = std::weak_ptr<ProblemReviewQueueDetailController>(controller)] {
            // Runs after the controller has been handed over, and only if it is still held. load()
            // keeps its default of true, so the loading flag stays set from construction to the
            // first answer.
            if (const auto self = weak.lock())
                spawn(self->load());
        });
        return controller;
    });

// ------------------------------------------------------------- role gate

ProblemReviewQueueClinicianRole::ProblemReviewQueueClinicianRole(QObject *parent)
    : QObject(parent)
{
}

void ProblemReviewQueueClinicianRole::set(bool next)
{
    // A change that leaves the answer the same is silent: going from hcp to physician sends no
    // signal, so watchers do not rebuild for it.
    if (next == m_state)
        return;
    m_state = next;
    emit stateChanged();
}

namespace {

bool isClinicianRole(const std::optional<UserRole> &role)
{
    // A role that is not known yet is an empty optional, which equals neither value, so access
    // stays closed until the role has loaded.
    return role == UserRole::hcp || role == UserRole::physician;
}

} // namespace

const Provider<ProblemReviewQueueClinicianRole> problemReviewQueueClinicianRoleProvider([](Ref &ref) {
    auto gate = std::make_shared<ProblemReviewQueueClinicianRole>();
    // The listener gets a weak pointer, so it does not keep the gate alive by itself.
    std::weak_ptr<ProblemReviewQueueClinicianRole> weak = gate;
    ref.listen(userRoleProvider,
               [weak](const std::optional<UserRole> &, const std::optional<UserRole> &next) {
                   if (const auto self = weak.lock())
                       self->set(isClinicianRole(next));
               });
    // The current role is read after the listener is in place, so no change can slip between the
    // two, and before the return, so the first reader already gets the right answer.
    gate->set(isClinicianRole(ref.read(userRoleProvider)->state()));
    return gate;
});

} // namespace np
