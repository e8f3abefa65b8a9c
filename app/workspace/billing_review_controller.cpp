/*
 * Keeps the editable service details of a note (family, patient status, coding method), saves them
 * through the coding controller, and tells the sign-off controller whether billing still stands in
 * the way of signing. The choose methods edit the local copy and mark it dirty; save() sends it;
 * refresh() takes over the saved values when nothing local would be lost. Changes in either
 * controller lead back to refresh(), the one place where local and saved details are reconciled.
 * m_pendingContext remembers what was sent, so a save can be recognised as done even when it
 * completes through a later retry.
 */
#include "app/workspace/billing_review_controller.h"

#include "app/workspace/coding_controller.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/sign_off_controller.h"

#include <exception>

namespace np {

namespace {

const QString kMdm = QStringLiteral("mdm");
const QString kTime = QStringLiteral("time");
const QString kNew = QStringLiteral("new");
const QString kEstablished = QStringLiteral("established");
const QString kNotApplicable = QStringLiteral("not_applicable");
const QString kEmergency = QStringLiteral("emergency_department");

struct Family {
    const char *code;
    const char *label;
    bool mdm;
    bool time;
};

// The two flags say which coding methods a family allows. Emergency department allows MDM only,
// and critical care and other allow neither, so they are saved without a method.
constexpr Family kFamilies[] = {
    {"office_outpatient", "Office / outpatient", true, true},
    {"inpatient_observation", "Inpatient / observation", true, true},
    {"nursing_facility", "Nursing facility", true, true},
    {"home_residence", "Home / residence", true, true},
    {"emergency_department", "Emergency department", true, false},
    {"critical_care", "Critical care", false, false},
    {"other", "Other", false, false},
};

// Returns a pointer into the constant table, or null for a code that is not listed.
const Family *findFamily(const QString &code)
{
    for (const Family &family : kFamilies) {
        if (code == QLatin1String(family.code))
            return &family;
    }
    return nullptr;
}

} // namespace

const QStringList &CanonicalBillingReviewController::serviceFamilies()
{
    static const QStringList codes = [] {
        QStringList list;
        for (const Family &family : kFamilies)
            list << QString::fromLatin1(family.code);
        return list;
    }();
    return codes;
}

QString CanonicalBillingReviewController::familyLabel(const QString &family)
{
    const Family *found = findFamily(family);
    // An unlisted family is shown by its code instead of an empty label.
    return found ? QString::fromLatin1(found->label) : family;
}

QStringList CanonicalBillingReviewController::billingMethodsFor(const std::optional<QString> &family)
{
    // A missing or unlisted family gives an empty list. "office_outpatient" gives "mdm" and
    // "time"; "emergency_department" gives "mdm" alone.
    const Family *found = family ? findFamily(*family) : nullptr;
    QStringList methods;
    if (found && found->mdm)
        methods << kMdm;
    if (found && found->time)
        methods << kTime;
    return methods;
}

const QStringList &CanonicalBillingReviewController::patientStatuses()
{
    static const QStringList statuses{kNew, kEstablished, kNotApplicable};
    return statuses;
}

CanonicalBillingReviewController::CanonicalBillingReviewController(CanonicalCodingController *coding,
                                                                   CanonicalSignOffController *signOff,
                                                                   QObject *parent)
    : QObject(parent)
    , m_coding(coding)
    , m_signOff(signOff)
{
    // Recorded before the first refresh(), so the revision already on screen is not taken for a
    // new one that needs a recheck.
    if (const CanonicalDraftWorkspace *shown = note())
        m_observedRevisionId = shown->revisionId();
    if (m_coding)
        m_codingListener =
            connect(m_coding, &CanonicalCodingController::changed, this, [this] { refresh(); });
    if (m_signOff)
        m_signOffListener =
            connect(m_signOff, &CanonicalSignOffController::changed, this, [this] { refresh(); });
    // Building the panel must not tell the sign-off dialog anything yet.
    refresh(false);
}

CanonicalBillingReviewController::~CanonicalBillingReviewController()
{
    dispose();
}

void CanonicalBillingReviewController::dispose()
{
    // Can be called early and again from the destructor; the second call does nothing. refresh()
    // checks the same flag, so nothing is emitted or reported afterwards.
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_codingListener);
    disconnect(m_signOffListener);
}

const CanonicalDraftWorkspace *CanonicalBillingReviewController::note() const
{
    // With a sign-off controller its note is the only one used, even when it has none; the coding
    // controller's draft serves only when there is no sign-off.
    if (m_signOff) {
        const auto &workspace = m_signOff->workspace();
        return workspace ? &*workspace : nullptr;
    }
    if (m_coding && m_coding->draft()) {
        const auto &workspace = m_coding->draft()->workspace();
        return workspace ? &*workspace : nullptr;
    }
    return nullptr;
}

const CanonicalCodingWorkspace *CanonicalBillingReviewController::currentCoding() const
{
    const CanonicalDraftWorkspace *shown = note();
    if (!shown || !m_coding || !m_coding->workspace())
        return nullptr;
    const CanonicalCodingWorkspace &record = *m_coding->workspace();
    // A record counts only if it belongs to the shown note, is ready, needs no synchronization and
    // has no operation pending. Otherwise editing stays blocked and refresh() leaves the form as
    // it is. The pointer leads into the coding controller's record, so ask again after a wait
    // instead of keeping it.
    if (!record.matchesClinical(*shown) || m_coding->state() != CodingWorkspaceState::ready
        || record.requiresSynchronization || m_coding->pendingOperation())
        return nullptr;
    return &record;
}

bool CanonicalBillingReviewController::signOffInReview() const
{
    return m_signOff && m_signOff->state() == CanonicalSignState::review && !m_signOff->isBusy();
}

bool CanonicalBillingReviewController::offers(const QString &method) const
{
    return billingMethodsFor(m_serviceFamily).contains(method);
}

bool CanonicalBillingReviewController::readOnly() const
{
    // Without a sign-off controller the details can be viewed but not changed.
    if (!m_signOff)
        return true;
    const CanonicalDraftWorkspace *shown = note();
    return !shown || !shown->isEditable();
}

bool CanonicalBillingReviewController::canEdit() const
{
    return !readOnly() && !m_saving && signOffInReview() && m_coding && m_coding->canChange()
           && currentCoding() != nullptr;
}

bool CanonicalBillingReviewController::validChoice() const
{
    const QStringList methods = billingMethodsFor(m_serviceFamily);
    // A family without methods, or no family at all, is valid only with no method chosen.
    // Otherwise a method is required, and it must be one the family offers.
    if (methods.isEmpty())
        return !m_codingMethod.has_value();
    if (!m_codingMethod || !methods.contains(*m_codingMethod))
        return false;
    // Time needs no patient status, MDM does: "office_outpatient" with "time" is valid with the
    // status unset, but with "mdm" it waits for "new" or "established".
    return *m_codingMethod != kMdm || mdmContextComplete();
}

bool CanonicalBillingReviewController::canSave() const
{
    return canEdit() && m_dirty && validChoice();
}

bool CanonicalBillingReviewController::mdmContextComplete() const
{
    // Where MDM is not offered there is nothing to complete, unless "mdm" is nevertheless the
    // chosen method. Past this line the family is known to be set, so it can be dereferenced.
    if (!offers(kMdm))
        return m_codingMethod != kMdm;
    if (*m_serviceFamily == kEmergency)
        return m_patientStatus == kNotApplicable;
    // Office, hospital, nursing facility and home visits all bill a first
    // visit under other E/M codes than a later one, so MDM cannot be coded
    // for any of them without knowing which it was.
    return m_patientStatus == kNew || m_patientStatus == kEstablished;
}

bool CanonicalBillingReviewController::canDraftMdm() const
{
    // Unlike canEditMdm(), this holds while the service details are still unsaved or the coding
    // record is out of step, so a level can be considered before it can be stored.
    return !readOnly() && !m_saving && signOffInReview() && m_codingMethod == kMdm && offers(kMdm);
}

bool CanonicalBillingReviewController::canEditMdm() const
{
    const CanonicalDraftWorkspace *shown = note();
    // The local details must equal the saved ones and the note must already have an MDM block,
    // because a confirmed level is tied to the saved service context.
    return canDraftMdm() && !m_dirty && shown && shown->billingMdm() && m_coding && m_coding->canChange()
           && currentCoding() != nullptr;
}

bool CanonicalBillingReviewController::canDraftTime() const
{
    return !readOnly() && !m_saving && signOffInReview() && m_codingMethod == kTime && offers(kTime);
}

bool CanonicalBillingReviewController::canEditTime() const
{
    return canDraftTime() && !m_dirty && m_coding && m_coding->canChange() && currentCoding() != nullptr;
}

bool CanonicalBillingReviewController::currentMdmReferenceAvailable() const
{
    const CanonicalCodingWorkspace *record = currentCoding();
    if (!record || !record->references.contains(CodeFamily::cpt))
        return false;
    // Reading the reference may throw; a reference that cannot be read counts as unavailable, so
    // callers need no handling of their own.
    try {
        const nlohmann::ordered_json reference = record->reference(CodeFamily::cpt);
        const auto status = reference.find("status");
        return status != reference.end() && *status == "available";
    } catch (const std::exception &) {
        return false;
    }
}

bool CanonicalBillingReviewController::hasPendingContextSave() const
{
    // Both parts are needed: a pending operation without m_pendingContext was not started as a
    // save of these details.
    return m_pendingContext && m_coding && m_coding->pendingOperation();
}

bool CanonicalBillingReviewController::canRetryPendingContextSave() const
{
    if (!hasPendingContextSave() || m_saving)
        return false;
    // Automatic work does not block a retry, but other running work does. Beyond that, only a
    // failed save or a conflict can be retried.
    if (m_coding->isBusy() && !m_coding->isAutomaticWork())
        return false;
    const CodingWorkspaceState state = m_coding->state();
    return state == CodingWorkspaceState::failed || state == CodingWorkspaceState::conflict;
}

bool CanonicalBillingReviewController::readyForSign() const
{
    // Signing waits while details are unsaved, being saved, or not yet compared with a new note
    // revision. Pending coding operations, an open code review draft and unsaved time or MDM input
    // hold it back too.
    if (m_dirty || m_saving || m_recheckPending)
        return false;
    if (m_coding && (m_coding->pendingOperation() || m_coding->billingReviewDraft()))
        return false;
    if (m_signOff) {
        const CanonicalSignState state = m_signOff->state();
        if (m_signOff->hasUnsavedTimeInput() || m_signOff->hasUnsavedMdmInput()
            || state == CanonicalSignState::savingMdm || state == CanonicalSignState::mdmNeedsRetry)
            return false;
    }
    return true;
}

bool CanonicalBillingReviewController::canReviewCodes() const
{
    return !m_dirty && !m_saving && !m_recheckPending && (!m_signOff || signOffInReview());
}

void CanonicalBillingReviewController::chooseFamily(const std::optional<QString> &family)
{
    if (!canEdit() || (family && !findFamily(*family)))
        return;
    m_serviceFamily = family;
    // A method the new family lacks is dropped: going from "office_outpatient" with "time" to
    // "emergency_department" clears it. The patient status is kept, so "new" must then be changed
    // to "not_applicable" before MDM is complete.
    if (m_codingMethod && !offers(*m_codingMethod))
        m_codingMethod.reset();
    edited();
}

void CanonicalBillingReviewController::choosePatientStatus(const std::optional<QString> &status)
{
    if (!canEdit() || (status && !patientStatuses().contains(*status)))
        return;
    m_patientStatus = status;
    edited();
}

void CanonicalBillingReviewController::chooseMethod(const std::optional<QString> &method)
{
    if (!canEdit() || (method && !offers(*method)))
        return;
    m_codingMethod = method;
    edited();
}

void CanonicalBillingReviewController::edited()
{
    m_dirty = true;
    // The values sent earlier no longer describe the form. If they were kept, a late match in
    // refresh() would clear m_dirty and overwrite this edit.
    m_pendingContext.reset();
    refresh();
}

void CanonicalBillingReviewController::useSavedDetails()
{
    // A pending operation must be settled first, and there must be a current record, since
    // refresh() copies the saved values from it once m_dirty is false.
    if (m_saving || (m_coding && m_coding->pendingOperation()) || !currentCoding())
        return;
    m_dirty = false;
    m_pendingContext.reset();
    refresh();
}

QCoro::Task<void> CanonicalBillingReviewController::save()
{
    if (!canSave())
        co_return;
    // The form has no service date, so the saved one is sent back unchanged. canSave() has already
    // ensured that a current record exists.
    const CodingServiceContext context{currentCoding()->serviceContext.serviceDate, m_serviceFamily,
                                       m_patientStatus, m_codingMethod};
    // Set before sending, so that a change signalled during the save can be matched by refresh().
    // It survives a failure, which is what makes a later retry recognisable.
    m_pendingContext = context;
    m_saving = true;
    refresh();
    const QPointer<CanonicalBillingReviewController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> sending = m_coding->changeContext(context);
        co_await std::move(sending);
    } catch (...) {
        // The exception is held back so that m_saving is cleared first; otherwise a failed save
        // would leave the form locked. It lives in the coroutine, so it can be rethrown even if
        // the controller is gone.
        failure = std::current_exception();
    }
    if (self) {
        m_saving = false;
        refresh();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> CanonicalBillingReviewController::prepareConfirmation()
{
    // An unfinished save is retried instead of being sent a second time; unsaved edits are saved;
    // unchanged details need nothing. True means only that the step ran, so callers test the
    // outcome. Members are not touched after the waits, because the controller may have been
    // destroyed.
    if (hasPendingContextSave()) {
        if (!canRetryPendingContextSave())
            co_return false;
        QCoro::Task<void> retrying = m_coding->retry();
        co_await std::move(retrying);
    } else if (m_dirty) {
        QCoro::Task<void> saving = save();
        co_await std::move(saving);
    }
    co_return true;
}

QCoro::Task<bool> CanonicalBillingReviewController::saveContextForMdmConfirmation()
{
    if (!mdmContextComplete() || m_codingMethod != kMdm)
        co_return false;
    const QPointer<CanonicalBillingReviewController> self(this);
    QCoro::Task<bool> preparing = prepareConfirmation();
    const bool prepared = co_await std::move(preparing);
    if (!self || !prepared)
        co_return false;
    // The state is read anew: a retry or save can return while the details are still dirty or the
    // operation still pending, and then the level must not be sent.
    co_return !m_dirty && !hasPendingContextSave() && currentCoding() && canEditMdm();
}

QCoro::Task<bool> CanonicalBillingReviewController::saveContextForTimeConfirmation()
{
    // Only the method and family are checked here, as a time statement does not depend on the
    // patient status.
    if (m_codingMethod != kTime || !offers(kTime))
        co_return false;
    const QPointer<CanonicalBillingReviewController> self(this);
    QCoro::Task<bool> preparing = prepareConfirmation();
    const bool prepared = co_await std::move(preparing);
    if (!self || !prepared)
        co_return false;
    co_return !m_dirty && !hasPendingContextSave() && currentCoding() && canEditTime();
}

void CanonicalBillingReviewController::refresh(bool notifySignature)
{
    if (m_disposed)
        return;
    const CanonicalDraftWorkspace *shown = note();
    const bool closed = (m_coding && m_coding->state() == CodingWorkspaceState::closed)
                        || (m_signOff && m_signOff->state() == CanonicalSignState::closed) || !shown;
    // A closed controller or a missing note empties the form and drops unsaved edits, so one
    // note's details cannot appear under another.
    if (closed) {
        m_codingMethod.reset();
        m_patientStatus.reset();
        m_serviceFamily.reset();
        m_recheckPending = false;
        m_dirty = false;
    } else {
        // A new revision blocks signing until a matching coding record is seen. The flag is set
        // before the record is looked up, so if the record already matches it is cleared in the
        // same pass.
        if (m_signOff && shown->revisionId() != m_observedRevisionId) {
            m_observedRevisionId = shown->revisionId();
            m_recheckPending = true;
        }
        if (const CanonicalCodingWorkspace *record = currentCoding()) {
            m_recheckPending = false;
            // The record now holds exactly what was sent, so the save is complete, whether it came
            // from save() or a retry. Clearing m_dirty here lets the block below copy the saved
            // values.
            if (m_pendingContext && *m_pendingContext == record->serviceContext) {
                m_pendingContext.reset();
                m_dirty = false;
            }
            // Unsaved edits win over the record; without this test any signal from a controller
            // would overwrite them.
            if (!m_dirty) {
                m_serviceFamily = record->serviceContext.serviceFamily;
                m_patientStatus = record->serviceContext.patientStatus;
                m_codingMethod = record->serviceContext.codingMethod;
            }
        }
    }
    // Reported after all flags are settled, so readyForSign() describes the new state, and before
    // views are told to reread.
    if (m_signOff)
        m_signOff->billingReviewReadinessChanged(readyForSign(), notifySignature);
    emit changed();
}

} // namespace np
