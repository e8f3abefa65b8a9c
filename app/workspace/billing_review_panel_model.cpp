/*
 * Turns the state of one billing review controller, and of the coding and sign-off controllers it
 * is built on, into the labels, lists and flags a QML section binds to. Nearly everything is
 * computed on demand from the current note and coding record, so one changed signal is enough to
 * refresh the whole section. Setting either source controller rebuilds the review controller once
 * the component is complete, and its change signal is passed on. User actions come back as list
 * indexes or plain calls, which are checked against current state before being forwarded. Many
 * getters rely on readOnly() being true without a review controller, so a false result also proves
 * the pointer is set.
 */
#include "app/workspace/billing_review_panel_model.h"

#include "app/workspace/billing_mdm_workspace.h"
#include "app/workspace/billing_time_workspace.h"
#include "app/workspace/coding_controller.h"
#include "app/workspace/sign_off_controller.h"
#include "foundation/spawn.h"

#include <QVariantList>

namespace np {

namespace {

// Compared with the optional coding method throughout; an empty optional equals neither, so
// "nothing selected" falls into the "not MDM" and "not time" cases.
const QString kMdm = QStringLiteral("mdm");
const QString kTime = QStringLiteral("time");

// A code without a label here is returned as is, so an added status still shows something in the
// list rather than a blank row.
QString statusChoiceLabel(const QString &status)
{
    if (status == QLatin1String("new"))
        return QStringLiteral("New");
    if (status == QLatin1String("established"))
        return QStringLiteral("Established");
    if (status == QLatin1String("not_applicable"))
        return QStringLiteral("Not applicable");
    return status;
}

// Adapts methodLabel, which takes an optional, to the plain function pointer choiceList expects.
QString methodChoiceLabel(const QString &method)
{
    return CanonicalBillingReviewPanelModel::methodLabel(method);
}

QString familyChoiceLabel(const QString &family)
{
    return CanonicalBillingReviewController::familyLabel(family);
}

// Null when there is no draft, no MDM block or no attestation in the block, so callers need one
// check for all three. The pointer borrows from the draft and must not be kept past a change to
// it.
const BillingMdmAttestation *mdmAttestationOf(const CanonicalDraftWorkspace *draft)
{
    if (!draft || !draft->billingMdm() || !draft->billingMdm()->attestation())
        return nullptr;
    return &*draft->billingMdm()->attestation();
}

const BillingTimeAttestation *timeAttestationOf(const CanonicalDraftWorkspace *draft)
{
    if (!draft || !draft->billingTime() || !draft->billingTime()->attestation())
        return nullptr;
    return &*draft->billingTime()->attestation();
}

// Returns a copy of the record's CPT reference. A missing entry and one that throws while being
// read both give nothing, so a bad reference drops a line of text instead of letting an exception
// escape from a property getter.
std::optional<nlohmann::ordered_json> cptReferenceOf(const CanonicalCodingWorkspace *record)
{
    if (!record || !record->references.contains(CodeFamily::cpt))
        return std::nullopt;
    try {
        return record->reference(CodeFamily::cpt);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

CanonicalBillingReviewPanelModel::CanonicalBillingReviewPanelModel(QObject *parent)
    : QObject(parent)
{
}

CanonicalBillingReviewPanelModel::~CanonicalBillingReviewPanelModel()
{
    // The review controller uses source controllers it does not own, so it is disposed before
    // members are torn down.
    if (m_billing)
        m_billing->dispose();
}

void CanonicalBillingReviewPanelModel::componentComplete()
{
    // Must be set before the call below, because rebuild does nothing while it is false.
    m_complete = true;
    rebuild();
    // Once the section is built, the sign-off dialog hears the readiness the
    // build held back; a section already gone tells it nothing.
    QMetaObject::invokeMethod(this, &CanonicalBillingReviewPanelModel::announceReadiness,
                              Qt::QueuedConnection);
}

QObject *CanonicalBillingReviewPanelModel::codingObject() const
{
    return m_coding.data();
}

// Assigning the controller already held, or null when none is held, changes nothing. A non-null
// object of another type casts to null but still goes on to the rebuild, so the section then works
// without a coding controller.
void CanonicalBillingReviewPanelModel::setCoding(QObject *coding)
{
    auto *controller = qobject_cast<CanonicalCodingController *>(coding);
    if (controller == m_coding && (controller || !coding))
        return;
    m_coding = controller;
    rebuild();
}

QObject *CanonicalBillingReviewPanelModel::signOffObject() const
{
    return m_signOff.data();
}

void CanonicalBillingReviewPanelModel::setSignOff(QObject *signOff)
{
    auto *controller = qobject_cast<CanonicalSignOffController *>(signOff);
    // Same rule as in setCoding: only a repeated controller or a repeated null is skipped.
    if (controller == m_signOff && (controller || !signOff))
        return;
    m_signOff = controller;
    rebuild();
}

void CanonicalBillingReviewPanelModel::rebuild()
{
    // From QML every initial property is set before completion, so the
    // section's controller is made once.
    if (!m_complete)
        return;
    // Assigning the new pointer destroys the old controller only after the new one has been
    // constructed. Disposing first keeps two live review controllers from working on the same
    // sources in between.
    if (m_billing)
        m_billing->dispose();
    // No QObject parent is passed, so the unique pointer is the only owner. Either source may be
    // null here.
    m_billing = std::make_unique<CanonicalBillingReviewController>(m_coding, m_signOff);
    connect(m_billing.get(), &CanonicalBillingReviewController::changed, this,
            &CanonicalBillingReviewPanelModel::changed);
    // Sent after the new controller is in place and connected, so handlers that read properties
    // back see the new state.
    emit controllersChanged();
    emit changed();
}

void CanonicalBillingReviewPanelModel::announceReadiness()
{
    if (m_billing)
        m_billing->refresh(true);
}

// Anything other than the two known methods, including an unknown stored code, reads as "Not
// selected".
QString CanonicalBillingReviewPanelModel::methodLabel(const std::optional<QString> &method)
{
    if (method == kMdm)
        return QStringLiteral("Medical decision making");
    if (method == kTime)
        return QStringLiteral("Time");
    return QStringLiteral("Not selected");
}

// A non-null result implies that m_billing is set; several methods below use the controller
// without a further check on that ground.
const CanonicalDraftWorkspace *CanonicalBillingReviewPanelModel::note() const
{
    return m_billing ? m_billing->note() : nullptr;
}

// A busy session does not count as reviewing even if its state is still review.
bool CanonicalBillingReviewPanelModel::signOffReviewing() const
{
    return m_signOff && !m_signOff->isBusy() && m_signOff->state() == CanonicalSignState::review;
}

bool CanonicalBillingReviewPanelModel::shown() const
{
    // A missing coding controller does not hide the section; only a closed one does. A note is
    // needed in either case.
    return note() != nullptr && !(m_coding && m_coding->state() == CodingWorkspaceState::closed);
}

bool CanonicalBillingReviewPanelModel::readOnly() const
{
    return !m_billing || m_billing->readOnly();
}

// True only if the MDM statement on the note still stands for what is on screen: it belongs to the
// current clinician, MDM is the chosen method, and no unsaved choice, pending recheck or typed MDM
// input could contradict it.
bool CanonicalBillingReviewPanelModel::mdmSaved() const
{
    const BillingMdmAttestation *attestation = mdmAttestationOf(note());
    // readOnly() comes first because it guards the later uses of m_billing.
    return !readOnly() && m_signOff && attestation && m_signOff->mdmBelongsToCurrentClinician()
           && m_billing->codingMethod() == kMdm && !m_billing->isDirty() && !m_billing->isRecheckPending()
           && m_billing->currentCoding() && !m_signOff->hasUnsavedMdmInput();
}

// Mirrors mdmSaved for time. Since the coding method holds one value, the two can't both be true.
bool CanonicalBillingReviewPanelModel::timeSaved() const
{
    const BillingTimeAttestation *attestation = timeAttestationOf(note());
    return !readOnly() && m_signOff && attestation && m_signOff->timeBelongsToCurrentClinician()
           && m_billing->codingMethod() == kTime && !m_billing->isDirty() && !m_billing->isRecheckPending()
           && m_billing->currentCoding() && !m_signOff->hasUnsavedTimeInput();
}

// Asking to change details turns this off without touching the saved statement, which brings the
// editor back; statementConfirmed turns it on again.
bool CanonicalBillingReviewPanelModel::confirmed() const
{
    return statementSaved() && !m_changingDetails;
}

QString CanonicalBillingReviewPanelModel::subtitle() const
{
    // Read-only is tested first, so a signed note is never described as needing confirmation.
    if (readOnly())
        return QStringLiteral("Saved billing details");
    if (confirmed())
        return QStringLiteral("Confirmed & saved");
    return QStringLiteral("Confirmation needed");
}

QString CanonicalBillingReviewPanelModel::savedBasis() const
{
    const CanonicalCodingWorkspace *record = m_billing ? m_billing->currentCoding() : nullptr;
    if (!record)
        return QStringLiteral("Saved billing details are unavailable. Load current coding to check again.");
    return methodLabel(record->serviceContext.codingMethod);
}

QString CanonicalBillingReviewPanelModel::serviceDateLine() const
{
    const CanonicalCodingWorkspace *record = m_billing ? m_billing->currentCoding() : nullptr;
    if (!record)
        return {};
    return QStringLiteral("Date of service: ")
           + record->serviceContext.serviceDate.value_or(QStringLiteral("Not provided"));
}

// Gives way to the saved MDM reference when the section is read-only and that line has text, so a
// signed note shows the reference its statement was made on rather than the current one.
QString CanonicalBillingReviewPanelModel::referenceLine() const
{
    const auto reference = cptReferenceOf(m_billing ? m_billing->currentCoding() : nullptr);
    const std::optional<QString> text = cptReferenceProvenance(reference ? &*reference : nullptr);
    if (!text || (readOnly() && !savedMdmReferenceLine().isEmpty()))
        return {};
    return QStringLiteral("Billing reference: ") + *text;
}

// Shown when the section is read-only, when there is no current reference to compare with, or when
// the two differ. If an editable note's saved and current references match, it stays empty because
// referenceLine already covers it.
QString CanonicalBillingReviewPanelModel::savedMdmReferenceLine() const
{
    const BillingMdmAttestation *attestation = mdmAttestationOf(note());
    if (!attestation)
        return {};
    const nlohmann::ordered_json saved = attestation->reference();
    const std::optional<QString> text = cptReferenceProvenance(&saved);
    if (!text)
        return {};
    // An attestation was found through note(), so m_billing is set here.
    const auto current = cptReferenceOf(m_billing->currentCoding());
    const std::optional<QString> currentText = cptReferenceProvenance(current ? &*current : nullptr);
    // The order matters: the current reference is dereferenced only after its text is known to
    // exist.
    if (readOnly() || !currentText || !sameCodingReference(*current, saved))
        return QStringLiteral("Saved MDM reference: ") + *text;
    return {};
}

// Joins family, patient status and basis. With status "new" and a saved time statement of 35
// minutes, the line is the family label, then "New patient", then "35 qualifying minutes".
QString CanonicalBillingReviewPanelModel::confirmedSummary() const
{
    if (!confirmed())
        return {};
    const std::optional<QString> &status = m_billing->patientStatus();
    // The default also covers an empty status, not just the explicit not-applicable code.
    QString statusText = QStringLiteral("Patient status: not applicable");
    if (status == QLatin1String("new"))
        statusText = QStringLiteral("New patient");
    else if (status == QLatin1String("established"))
        statusText = QStringLiteral("Established patient");
    QString basis;
    // The other branch dereferences the MDM attestation without a check, so confirmed() may hold
    // only when a time or an MDM statement is saved.
    if (timeSaved())
        basis = QString::number(timeAttestationOf(note())->totalMinutes())
                + QStringLiteral(" qualifying minutes");
    else
        basis = QStringLiteral("MDM: ") + mdmAttestationOf(note())->levelLabel();
    const QString family =
        CanonicalBillingReviewController::familyLabel(m_billing->serviceFamily().value_or(QString()));
    return family + QStringLiteral(" · ") + statusText + QStringLiteral(" · ") + basis;
}

QString CanonicalBillingReviewPanelModel::confirmedStatement() const
{
    if (!confirmed())
        return {};
    if (timeSaved())
        return timeAttestationOf(note())->statement();
    if (mdmSaved())
        return mdmAttestationOf(note())->statement();
    return {};
}

// Only an MDM statement supplies a code here; a confirmed time statement leaves this empty.
QString CanonicalBillingReviewPanelModel::confirmedCode() const
{
    if (!confirmed() || !mdmSaved())
        return {};
    return QStringLiteral("E/M code: ") + mdmAttestationOf(note())->code();
}

bool CanonicalBillingReviewPanelModel::showsSavedDetails() const
{
    return !confirmed() && readOnly();
}

QString CanonicalBillingReviewPanelModel::savedFamilyLine() const
{
    const CanonicalCodingWorkspace *record = m_billing ? m_billing->currentCoding() : nullptr;
    if (!record)
        return {};
    const auto &family = record->serviceContext.serviceFamily;
    return QStringLiteral("Service family: ")
           + (family ? CanonicalBillingReviewController::familyLabel(*family)
                     : QStringLiteral("Not selected"));
}

QString CanonicalBillingReviewPanelModel::savedStatusLine() const
{
    const CanonicalCodingWorkspace *record = m_billing ? m_billing->currentCoding() : nullptr;
    if (!record)
        return {};
    // The stored code as written: a signed note shows what was saved, not a reading of it.
    return QStringLiteral("Patient status: ")
           + record->serviceContext.patientStatus.value_or(QStringLiteral("Not selected"));
}

// The second half keeps the editor open while the record is not current, for example during a
// reload, as long as there are unsaved choices to show. The readOnly() test guards m_billing.
bool CanonicalBillingReviewPanelModel::showsEditor() const
{
    return !confirmed() && !readOnly() && (m_billing->currentCoding() || m_billing->isDirty());
}

// Builds one drop-down. Row 0 is always "Not selected", an unsupported current value gets a
// disabled row 1, and the offered values follow in order. valueAt reverses this layout, so the two
// must change together.
QVariantMap CanonicalBillingReviewPanelModel::choiceList(const QString &key, const QString &label,
                                                         const QStringList &values,
                                                         const std::optional<QString> &current, bool shown,
                                                         QString (*labelOf)(const QString &)) const
{
    QStringList entries{QStringLiteral("Not selected")};
    int disabledIndex = -1;
    int currentIndex = 0;
    // With only MDM on offer and "time" saved, the rows are "Not selected", "Saved: Time
    // (unsupported here)" and "Medical decision making", with row 1 both disabled and current. The
    // saved value stays visible but can't be picked again.
    if (current && !values.contains(*current)) {
        entries << QStringLiteral("Saved: ") + methodLabel(current) + QStringLiteral(" (unsupported here)");
        disabledIndex = 1;
        currentIndex = 1;
    }
    for (const QString &value : values) {
        // The size before appending is the index this value is about to get.
        if (value == current)
            currentIndex = static_cast<int>(entries.size());
        entries << labelOf(value);
    }
    // The key includes the current value, such as "billing-basis-mdm" or "billing-basis-blank", so
    // it changes with the selection.
    return QVariantMap{
        {QStringLiteral("key"), key + QLatin1Char('-') + current.value_or(QStringLiteral("blank"))},
        {QStringLiteral("label"), label},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("disabledIndex"), disabledIndex},
        {QStringLiteral("currentIndex"), currentIndex},
        {QStringLiteral("shown"), shown},
    };
}

// Maps a row back to its value. False means the row can't be chosen, and value is then left
// untouched; true with an empty value means the user picked "Not selected".
bool CanonicalBillingReviewPanelModel::valueAt(const QStringList &values,
                                               const std::optional<QString> &current, int index,
                                               std::optional<QString> &value)
{
    if (index == 0) {
        value.reset();
        return true;
    }
    // With the extra saved row the offered values start at row 2, otherwise at row 1. For the list
    // of MDM alone with "time" saved, row 1 is refused, row 2 gives MDM and row 3 is past the end.
    // Negative indexes fail the first test below.
    const int offset = current && !values.contains(*current) ? 2 : 1;
    if (index < offset || index - offset >= values.size())
        return false;
    value = values.at(index - offset);
    return true;
}

QVariantMap CanonicalBillingReviewPanelModel::familyList() const
{
    if (!m_billing)
        return {};
    return choiceList(QStringLiteral("billing-service-family"), QStringLiteral("Service family"),
                      CanonicalBillingReviewController::serviceFamilies(), m_billing->serviceFamily(), true,
                      familyChoiceLabel);
}

QVariantMap CanonicalBillingReviewPanelModel::statusList() const
{
    if (!m_billing)
        return {};
    // The status list stays hidden until a service family is chosen.
    return choiceList(QStringLiteral("billing-patient-status"), QStringLiteral("Patient status"),
                      CanonicalBillingReviewController::patientStatuses(), m_billing->patientStatus(),
                      m_billing->serviceFamily().has_value(), statusChoiceLabel);
}

QVariantMap CanonicalBillingReviewPanelModel::methodList() const
{
    if (!m_billing)
        return {};
    const QStringList methods =
        CanonicalBillingReviewController::billingMethodsFor(m_billing->serviceFamily());
    // A family that offers no methods still shows the list while a method is set, so that the
    // leftover choice can be seen and cleared.
    return choiceList(QStringLiteral("billing-basis"), QStringLiteral("Billing basis"), methods,
                      m_billing->codingMethod(), !methods.isEmpty() || m_billing->codingMethod().has_value(),
                      methodChoiceLabel);
}

// The row is resolved against the same values and current choice that familyList used; a different
// pair would shift the rows.
void CanonicalBillingReviewPanelModel::chooseFamily(int index)
{
    std::optional<QString> value;
    if (m_billing
        && valueAt(CanonicalBillingReviewController::serviceFamilies(), m_billing->serviceFamily(), index,
                   value))
        m_billing->chooseFamily(value);
}

void CanonicalBillingReviewPanelModel::choosePatientStatus(int index)
{
    std::optional<QString> value;
    if (m_billing
        && valueAt(CanonicalBillingReviewController::patientStatuses(), m_billing->patientStatus(), index,
                   value))
        m_billing->choosePatientStatus(value);
}

void CanonicalBillingReviewPanelModel::chooseMethod(int index)
{
    std::optional<QString> value;
    // The methods on offer depend on the family, so they are looked up again at the time of the
    // choice.
    if (m_billing
        && valueAt(CanonicalBillingReviewController::billingMethodsFor(m_billing->serviceFamily()),
                   m_billing->codingMethod(), index, value))
        m_billing->chooseMethod(value);
}

bool CanonicalBillingReviewPanelModel::canEdit() const
{
    return m_billing && m_billing->canEdit();
}

QString CanonicalBillingReviewPanelModel::familyNotice() const
{
    const QString family = m_billing ? m_billing->serviceFamily().value_or(QString()) : QString();
    if (family == QLatin1String("emergency_department"))
        return QStringLiteral(
            "Emergency department E/M uses medical decision making. Time-based E/M assistance is "
            "not available for this family.");
    if (family == QLatin1String("critical_care"))
        return QStringLiteral("Critical care uses separate time rules. This billing helper does not support "
                              "critical care calculations.");
    if (family == QLatin1String("other"))
        return QStringLiteral(
            "This billing helper does not provide rules for this service family. Other codes "
            "remain available in Coding.");
    return {};
}

bool CanonicalBillingReviewPanelModel::showsStatusRequired() const
{
    return m_billing && m_billing->codingMethod() == kMdm && !m_billing->mdmContextComplete();
}

// MDM and time are left out because their context is saved as part of confirming the statement. An
// empty method counts as neither, so the row is shown then.
bool CanonicalBillingReviewPanelModel::showsSaveRow() const
{
    return m_billing && m_billing->codingMethod() != kMdm && m_billing->codingMethod() != kTime;
}

bool CanonicalBillingReviewPanelModel::canSave() const
{
    return m_billing && m_billing->canSave();
}

bool CanonicalBillingReviewPanelModel::showsUseSaved() const
{
    return m_billing && m_billing->isDirty();
}

// Going back to saved choices needs a current record to take them from, and must not run during a
// save or while a coding operation is pending.
bool CanonicalBillingReviewPanelModel::useSavedEnabled() const
{
    return m_billing && !m_billing->isSaving() && !(m_coding && m_coding->pendingOperation())
           && m_billing->currentCoding();
}

bool CanonicalBillingReviewPanelModel::showsSaveReminder() const
{
    return showsUseSaved() && showsSaveRow();
}

bool CanonicalBillingReviewPanelModel::recheckPending() const
{
    return m_billing && m_billing->isRecheckPending();
}

bool CanonicalBillingReviewPanelModel::hasPendingOperation() const
{
    return m_coding && m_coding->pendingOperation();
}

bool CanonicalBillingReviewPanelModel::showsCodingButtons() const
{
    return m_coding
           && (m_coding->state() == CodingWorkspaceState::failed
               || m_coding->state() == CodingWorkspaceState::conflict);
}

// Offered only after a failure or conflict that left an operation to repeat, and only where
// billing has its own save row.
bool CanonicalBillingReviewPanelModel::showsRetryBillingSave() const
{
    return showsCodingButtons() && hasPendingOperation() && showsSaveRow();
}

// Without a sign-off session coding can be retried or loaded freely; with one, only during its
// review state.
bool CanonicalBillingReviewPanelModel::codingButtonsEnabled() const
{
    return !m_signOff || m_signOff->state() == CanonicalSignState::review;
}

bool CanonicalBillingReviewPanelModel::saving() const
{
    return m_billing && m_billing->isSaving();
}

// Covers input typed for MDM before the clinician moved to another method or cleared it; the input
// is still held by the sign-off session.
bool CanonicalBillingReviewPanelModel::showsUnsavedMdm() const
{
    return m_billing && m_billing->codingMethod() != kMdm && m_signOff && m_signOff->hasUnsavedMdmInput();
}

bool CanonicalBillingReviewPanelModel::discardMdmEnabled() const
{
    return signOffReviewing() && note() && note()->billingMdm();
}

bool CanonicalBillingReviewPanelModel::showsUnsavedTime() const
{
    return m_billing && m_billing->codingMethod() != kTime && m_signOff && m_signOff->hasUnsavedTimeInput();
}

bool CanonicalBillingReviewPanelModel::discardTimeEnabled() const
{
    return signOffReviewing() && note() && note()->billingTime();
}

// Picks one of four views: "panel" to edit the statement, "unavailable" when MDM is chosen but the
// note has no MDM block, "retained" for a saved statement outside the editing case, and "none".
// Confirmed details give "none" because the summary already shows the statement.
QString CanonicalBillingReviewPanelModel::mdmSection() const
{
    if (!m_billing || confirmed())
        return QStringLiteral("none");
    // MDM must be both chosen and offered by the family, so a leftover choice under another family
    // falls through to the retained view. This branch needs a note, which it reads directly.
    if (!readOnly() && m_billing->codingMethod() == kMdm
        && CanonicalBillingReviewController::billingMethodsFor(m_billing->serviceFamily()).contains(kMdm)
        && m_signOff)
        return note()->billingMdm() ? QStringLiteral("panel") : QStringLiteral("unavailable");
    return mdmAttestationOf(note()) ? QStringLiteral("retained") : QStringLiteral("none");
}

bool CanonicalBillingReviewPanelModel::canDraftMdm() const
{
    return m_billing && m_billing->canDraftMdm();
}

bool CanonicalBillingReviewPanelModel::referenceAvailable() const
{
    return m_billing && m_billing->currentMdmReferenceAvailable();
}

QString CanonicalBillingReviewPanelModel::retainedMdmStatement() const
{
    const BillingMdmAttestation *attestation = mdmAttestationOf(note());
    return attestation ? attestation->statement() : QString();
}

QString CanonicalBillingReviewPanelModel::retainedMdmCode() const
{
    const BillingMdmAttestation *attestation = mdmAttestationOf(note());
    return attestation ? QStringLiteral("E/M code: ") + attestation->code() : QString();
}

bool CanonicalBillingReviewPanelModel::showsRetainedActions() const
{
    return !readOnly() && m_signOff;
}

bool CanonicalBillingReviewPanelModel::showsRetainedMdmWarning() const
{
    // showsRetainedActions() has already established that there is a sign-off session to ask.
    return showsRetainedActions() && mdmAttestationOf(note()) && !m_signOff->mdmBelongsToCurrentClinician();
}

// discardMdmEnabled() needs a note, which proves m_billing is set. Unsaved choices block removal,
// so they must be saved or dropped first.
bool CanonicalBillingReviewPanelModel::retainedMdmOmitEnabled() const
{
    return discardMdmEnabled() && !m_billing->isSaving() && !m_billing->isDirty();
}

// Works like mdmSection, with one more condition: the note's time block must list the chosen
// family, otherwise the view is "unavailable".
QString CanonicalBillingReviewPanelModel::timeSection() const
{
    if (!m_billing || confirmed())
        return QStringLiteral("none");
    const std::optional<QString> &family = m_billing->serviceFamily();
    // An empty family offers no methods, so passing the contains test means the family has a value
    // and can be dereferenced below.
    if (!readOnly() && m_billing->codingMethod() == kTime
        && CanonicalBillingReviewController::billingMethodsFor(family).contains(kTime) && m_signOff) {
        const auto &block = note()->billingTime();
        return block && block->serviceFamilies().contains(*family) ? QStringLiteral("panel")
                                                                   : QStringLiteral("unavailable");
    }
    return timeAttestationOf(note()) ? QStringLiteral("retained") : QStringLiteral("none");
}

bool CanonicalBillingReviewPanelModel::canDraftTime() const
{
    return m_billing && m_billing->canDraftTime();
}

QString CanonicalBillingReviewPanelModel::retainedTimeStatement() const
{
    const BillingTimeAttestation *attestation = timeAttestationOf(note());
    return attestation ? attestation->statement() : QString();
}

bool CanonicalBillingReviewPanelModel::showsRetainedTimeWarning() const
{
    return showsRetainedActions() && timeAttestationOf(note()) && !m_signOff->timeBelongsToCurrentClinician();
}

bool CanonicalBillingReviewPanelModel::retainedTimeOmitEnabled() const
{
    return discardTimeEnabled() && !m_billing->isSaving() && !m_billing->isDirty();
}

// Time-based and unselected methods show no code review while editing; a read-only note shows it
// for any method, provided there is a coding controller.
bool CanonicalBillingReviewPanelModel::showsCodeReview() const
{
    return m_coding && m_billing && (readOnly() || m_billing->codingMethod() == kMdm);
}

bool CanonicalBillingReviewPanelModel::canReviewCodes() const
{
    return m_billing && m_billing->canReviewCodes();
}

void CanonicalBillingReviewPanelModel::save()
{
    // This method returns void and can't await the save, so the task is handed to spawn.
    if (m_billing)
        spawn(m_billing->save());
}

void CanonicalBillingReviewPanelModel::useSavedDetails()
{
    if (m_billing)
        m_billing->useSavedDetails();
}

void CanonicalBillingReviewPanelModel::retryCoding()
{
    // The enabled state is checked again here, since a call can arrive without going through the
    // button or after the state has changed.
    if (m_coding && codingButtonsEnabled())
        spawn(m_coding->retry());
}

void CanonicalBillingReviewPanelModel::loadCoding()
{
    if (m_coding && codingButtonsEnabled())
        spawn(m_coding->load());
}

void CanonicalBillingReviewPanelModel::discardUnsavedMdmInput()
{
    if (m_signOff)
        m_signOff->discardUnsavedMdmInput();
}

void CanonicalBillingReviewPanelModel::discardUnsavedTimeInput()
{
    if (m_signOff)
        m_signOff->discardUnsavedTimeInput();
}

// Passes null in place of an attestation, after repeating the button's condition against current
// state.
void CanonicalBillingReviewPanelModel::omitSavedMdm()
{
    if (m_signOff && retainedMdmOmitEnabled())
        spawn(m_signOff->saveMdmAttestation(nullptr));
}

void CanonicalBillingReviewPanelModel::omitSavedTime()
{
    if (m_signOff && retainedTimeOmitEnabled())
        spawn(m_signOff->saveTimeAttestation(nullptr));
}

// Reopens the editor over a confirmed statement. Nothing is saved or removed; the signal is needed
// because the flag belongs to this model and the review controller knows nothing of it.
void CanonicalBillingReviewPanelModel::changeDetails()
{
    m_changingDetails = true;
    emit changed();
}

// Ends the change begun by changeDetails. The confirmed view returns only if a statement is in
// fact saved, because confirmed() still checks that.
void CanonicalBillingReviewPanelModel::statementConfirmed()
{
    m_changingDetails = false;
    emit changed();
}

} // namespace np
