/*
 * Holds the clinician's choice of one MDM level, describes how that choice relates to the saved
 * statement, and starts the saves. A choice goes from select() through confirm() to confirmNow(),
 * which has the billing controller settle the service details before the sign-off controller
 * stores the level. Texts and enabled states are worked out on demand from the draft, both
 * controllers and m_selectedLevel, so a view rereads them only after changed(). The coroutines can
 * outlast this object, so they check guarded pointers after waiting.
 */
#include "app/workspace/billing_mdm_review_model.h"

#include "app/workspace/billing_mdm_workspace.h"
#include "app/workspace/billing_review_controller.h"
#include "app/workspace/sign_off_controller.h"
#include "foundation/spawn.h"

#include <QVariantMap>

namespace np {

namespace {

// The result points into the draft and is valid only as long as that draft is. It is null without
// a draft, without an MDM block, or when the block has no saved statement.
const BillingMdmAttestation *attestationOf(const CanonicalDraftWorkspace *draft)
{
    if (!draft || !draft->billingMdm() || !draft->billingMdm()->attestation())
        return nullptr;
    return &*draft->billingMdm()->attestation();
}

} // namespace

BillingMdmReviewModel::BillingMdmReviewModel(QObject *parent)
    : BillingStatementReviewModel(parent)
{
}

void BillingMdmReviewModel::reset()
{
    const CanonicalDraftWorkspace *shown = draft();
    const BillingMdmAttestation *attestation = attestationOf(shown);
    m_selectedLevel.reset();
    // A level saved by another clinician is not preselected: the choice stays empty, so
    // confirmEnabled() is false until this clinician picks a level.
    if (attestation && m_signOff->mdmBelongsToCurrentClinician())
        m_selectedLevel = attestation->mdmLevel();
    rememberRevision();
    emit changed();
}

bool BillingMdmReviewModel::shown() const
{
    const CanonicalDraftWorkspace *shown = draft();
    return shown && shown->billingMdm();
}

QString BillingMdmReviewModel::warning() const
{
    if (!attestationOf(draft()) || m_signOff->mdmBelongsToCurrentClinician())
        return {};
    // Confirming one's own level needs the reference, so without it the text offers only omission.
    if (m_referenceAvailable)
        return QStringLiteral(
            "Another clinician recorded this MDM level. Confirm your own level or omit the statement.");
    return QStringLiteral("Another clinician recorded this MDM level. Omit the statement before signing.");
}

bool BillingMdmReviewModel::editable() const
{
    return sessionEditable() && shown();
}

QVariantList BillingMdmReviewModel::options() const
{
    QVariantList list;
    const CanonicalDraftWorkspace *shown = draft();
    if (!shown || !shown->billingMdm())
        return list;
    for (const BillingMdmOption &option : shown->billingMdm()->resolvedOptions()) {
        // m_selectedLevel is optional; while it is empty it equals no level, and no option is
        // marked as selected.
        list << QVariantMap{
            {QStringLiteral("level"), option.level()},
            {QStringLiteral("label"),
             option.label() + (option.suggested() ? QStringLiteral(" (suggested)") : QString())},
            {QStringLiteral("selected"), option.level() == m_selectedLevel},
        };
    }
    return list;
}

bool BillingMdmReviewModel::statementSaved() const
{
    const BillingMdmAttestation *attestation = attestationOf(draft());
    // All four conditions are needed: a statement exists, it is this clinician's, its level is the
    // chosen one, and nothing is waiting to be saved. With "low" saved and "high" chosen the
    // result is false, so code() stays empty.
    return attestation && m_signOff->mdmBelongsToCurrentClinician()
           && attestation->mdmLevel() == m_selectedLevel && !m_signOff->hasUnsavedMdmInput();
}

QString BillingMdmReviewModel::statement() const
{
    if (!m_selectedLevel || !shown())
        return {};
    // The label comes from the draft's own options first, then from the default ones, and last
    // from the raw code, so a chosen level always yields a sentence.
    for (const BillingMdmOption &option : draft()->billingMdm()->resolvedOptions()) {
        if (option.level() == *m_selectedLevel)
            return BillingMdmAttestation::statementFor(option.label());
    }
    for (const BillingMdmOption &option : BillingMdmWorkspace::defaultOptions()) {
        if (option.level() == *m_selectedLevel)
            return BillingMdmAttestation::statementFor(option.label());
    }
    return BillingMdmAttestation::statementFor(*m_selectedLevel);
}

QString BillingMdmReviewModel::code() const
{
    if (!m_selectedLevel || !statementSaved())
        return {};
    // statementSaved() has just proved that a statement exists, so the pointer cannot be null
    // here.
    return QStringLiteral("E/M code: ") + attestationOf(draft())->code();
}

QString BillingMdmReviewModel::status() const
{
    if (!m_signOff)
        return {};
    // The order decides which message wins: a running save comes before the saved state, and
    // unsaved input comes before the general hints. The last two lines are reached only when no
    // reference is available.
    if (m_signOff->state() == CanonicalSignState::savingMdm)
        return QStringLiteral("Saving your reviewed MDM level…");
    if (statementSaved())
        return QStringLiteral("This saved, reviewed MDM level will be included when you sign.");
    if (m_signOff->hasUnsavedMdmInput()) {
        return m_referenceAvailable
                   ? QStringLiteral("Confirm this MDM level or discard the unsaved selection before signing.")
                   : QStringLiteral(
                       "This selection has not been saved. Discard it to return to the saved note.");
    }
    if (m_referenceAvailable)
        return QStringLiteral("The unconfirmed selection stays out of the signed note.");
    if (!attestationOf(draft()))
        return QStringLiteral("You can continue without adding an MDM statement.");
    return QStringLiteral("The saved MDM statement has not been changed.");
}

QString BillingMdmReviewModel::confirmLabel() const
{
    if (m_billing && m_billing->isSaving())
        return QStringLiteral("Saving billing details…");
    if (m_signOff && m_signOff->state() == CanonicalSignState::savingMdm)
        return QStringLiteral("Confirming MDM level…");
    // After a save whose outcome needs checking, the same button repeats that save instead of
    // starting a new one; confirmNow() branches on the same state.
    if (m_signOff && m_signOff->state() == CanonicalSignState::mdmNeedsRetry)
        return QStringLiteral("Check MDM save again");
    return QStringLiteral("Save & confirm MDM");
}

bool BillingMdmReviewModel::confirmAllowed() const
{
    if (!m_billing || !m_signOff || !m_billing->mdmContextComplete())
        return false;
    // A retry is allowed before the reference is looked at, because it finishes a save that was
    // already begun. The same holds for a pending save of the service details.
    if (m_signOff->state() == CanonicalSignState::mdmNeedsRetry)
        return true;
    if (m_billing->canRetryPendingContextSave())
        return true;
    // canEditMdm() covers service details without unsaved edits and canSave() covers edited ones,
    // which confirmNow() saves before the level.
    return m_referenceAvailable && (m_billing->canEditMdm() || m_billing->canSave());
}

bool BillingMdmReviewModel::showsDiscard() const
{
    return m_signOff && m_signOff->hasUnsavedMdmInput();
}

bool BillingMdmReviewModel::showsOmit() const
{
    return attestationOf(draft()) != nullptr;
}

bool BillingMdmReviewModel::omitEnabled() const
{
    return editable() && m_billing && m_billing->canEdit();
}

void BillingMdmReviewModel::select(const QString &level)
{
    if (!editable() || !m_referenceAvailable)
        return;
    // The sign-off controller must hear of the change, since hasUnsavedMdmInput(), which drives
    // the status and the discard button, is read from it.
    m_signOff->mdmSelectionChanged();
    m_selectedLevel = level;
    emit changed();
}

void BillingMdmReviewModel::confirm()
{
    if (confirmEnabled())
        spawn(confirmNow());
}

void BillingMdmReviewModel::discard()
{
    if (!editable())
        return;
    // The pending input is dropped first; reset() then puts the saved level back and emits
    // changed().
    m_signOff->discardUnsavedMdmInput();
    reset();
}

void BillingMdmReviewModel::omit()
{
    if (omitEnabled())
        spawn(omitNow());
}

QCoro::Task<void> BillingMdmReviewModel::confirmNow()
{
    if (!m_selectedLevel || !m_signOff || !m_billing)
        co_return;
    // Copied because a reset during one of the waits can change m_selectedLevel, and this object
    // may be gone by then. The level sent is the one chosen when confirming began.
    const QString level = *m_selectedLevel;
    const QPointer<BillingMdmReviewModel> self(this);
    const QPointer<CanonicalSignOffController> signOff = m_signOff;
    const QPointer<CanonicalBillingReviewController> billing = m_billing;
    if (signOff->state() == CanonicalSignState::mdmNeedsRetry) {
        QCoro::Task<void> retrying = signOff->retryMdmSave();
        co_await std::move(retrying);
    } else {
        QCoro::Task<bool> preparing = billing->saveContextForMdmConfirmation();
        const bool ready = co_await std::move(preparing);
        // Saving the service details can change the coding record, so the reference is asked for
        // again here instead of relying on m_referenceAvailable from before the wait.
        if (ready && billing && signOff && billing->currentMdmReferenceAvailable()) {
            nlohmann::ordered_json input = nlohmann::ordered_json::object();
            input["mdmLevel"] = level.toStdString();
            input["mdmLevelConfirmed"] = true;
            QCoro::Task<void> saving = signOff->saveMdmAttestation(std::move(input));
            co_await std::move(saving);
        }
    }
    // Returning from a save does not prove success. Only a sign-off back in review with no unsaved
    // input counts as confirmed; in other cases the state itself tells the view what to show.
    if (self && signOff && signOff->state() == CanonicalSignState::review && !signOff->hasUnsavedMdmInput())
        emit confirmed();
}

QCoro::Task<void> BillingMdmReviewModel::omitNow()
{
    const QPointer<BillingMdmReviewModel> self(this);
    // A null input stands for no statement, where confirmNow() sends an object with the level.
    QCoro::Task<void> saving = m_signOff->saveMdmAttestation(nullptr);
    co_await std::move(saving);
    if (self)
        reset();
}

} // namespace np
