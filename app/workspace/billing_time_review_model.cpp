/*
 * Lets a clinician enter, confirm, discard or omit the minutes of a time statement. The field
 * starts from the clinician's own saved minutes or else the suggested ones, and edit() replaces
 * the text and tells the session that unsaved input exists. confirm() starts confirmNow(), which
 * checks the text, has the billing controller save its context and then has the session save the
 * attestation. The display getters compute their answers from the session, the draft and the typed
 * text on every call.
 */
#include "app/workspace/billing_time_review_model.h"

#include "app/workspace/billing_review_controller.h"
#include "app/workspace/billing_time_workspace.h"
#include "app/workspace/sign_off_controller.h"
#include "foundation/spawn.h"

#include <QRegularExpression>

namespace np {

namespace {

// Null when there is no draft, no time block or no confirmed statement. The result points into the
// draft, so use it at once and do not keep it while the session may replace the draft.
const BillingTimeAttestation *attestationOf(const CanonicalDraftWorkspace *draft)
{
    if (!draft || !draft->billingTime() || !draft->billingTime()->attestation())
        return nullptr;
    return &*draft->billingTime()->attestation();
}

} // namespace

BillingTimeReviewModel::BillingTimeReviewModel(QObject *parent)
    : BillingStatementReviewModel(parent)
{
}

void BillingTimeReviewModel::setServiceFamily(const QString &family)
{
    if (family == m_serviceFamily)
        return;
    m_serviceFamily = family;
    // Typed minutes belong to the former family, so they are dropped. The equality test above
    // keeps a repeated assignment from doing this.
    reset();
    emit inputsChanged();
}

QString BillingTimeReviewModel::capturedMinutes(qint64 activeCaptureMs)
{
    // 120000 ms gives "2" and 90000 ms gives "1.5". Only exact multiples lose the decimal: 119999
    // ms rounds to "2.0".
    if (activeCaptureMs % 60000 == 0)
        return QString::number(activeCaptureMs / 60000);
    return QString::number(static_cast<double>(activeCaptureMs) / 60000.0, 'f', 1);
}

std::optional<int> BillingTimeReviewModel::minutesOf(const QString &text)
{
    // At most four digits, so toInt() below cannot overflow. Signs, decimals and inner spaces are
    // refused, while leading zeros pass: "0045" becomes 45, but "0" and "1441" fail the range
    // test, which matches the one in BillingTimeAttestation::fromJson().
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    const int minutes = trimmed.toInt();
    if (minutes < 1 || minutes > 1440)
        return std::nullopt;
    return minutes;
}

void BillingTimeReviewModel::reset()
{
    const CanonicalDraftWorkspace *shown = draft();
    const BillingTimeAttestation *attestation = attestationOf(shown);
    m_minutes.clear();
    // Another clinician's saved minutes are not offered as this clinician's own; the field then
    // falls back to the suggestion, or stays empty without one. A non-null attestation implies a
    // session, because draft() found it there, so m_signOff needs no test of its own.
    if (attestation && m_signOff->timeBelongsToCurrentClinician())
        m_minutes = QString::number(attestation->totalMinutes());
    else if (shown && shown->billingTime() && shown->billingTime()->captureEstimate().suggestedMinutes())
        m_minutes = QString::number(*shown->billingTime()->captureEstimate().suggestedMinutes());
    m_minutesError.clear();
    rememberRevision();
    emit changed();
}

bool BillingTimeReviewModel::shown() const
{
    const CanonicalDraftWorkspace *shown = draft();
    return shown && shown->billingTime();
}

QString BillingTimeReviewModel::warning() const
{
    if (!attestationOf(draft()) || m_signOff->timeBelongsToCurrentClinician())
        return {};
    return QStringLiteral(
        "Another clinician recorded this time. Confirm your own qualifying time or omit the statement.");
}

bool BillingTimeReviewModel::editable() const
{
    return sessionEditable() && shown();
}

QString BillingTimeReviewModel::estimate() const
{
    const CanonicalDraftWorkspace *shown = draft();
    if (!shown || !shown->billingTime() || !shown->billingTime()->captureEstimate().activeCaptureMs())
        return QStringLiteral("Capture time is unavailable. Enter your actual qualifying time if you want to "
                              "include a time statement.");
    // For 90000 captured ms the text names 1.5 recorded minutes and 3 in total. A parsed estimate
    // has both numbers or neither, so the fallback to 0 only guards the access.
    const CaptureTimeEstimate &estimate = shown->billingTime()->captureEstimate();
    return QStringLiteral("Starting estimates: ") + capturedMinutes(*estimate.activeCaptureMs())
           + QStringLiteral(" minutes of recorded encounter audio; ")
           + QString::number(estimate.suggestedMinutes().value_or(0))
           + QStringLiteral(
               " minutes total, assuming the recorded conversation represents about half of your "
               "visit-related work. Confirm or adjust to your actual qualifying time.");
}

bool BillingTimeReviewModel::statementSaved() const
{
    if (!m_signOff)
        return false;
    if (m_signOff->state() == CanonicalSignState::savingTime)
        return true;
    const BillingTimeAttestation *attestation = attestationOf(draft());
    // A saved statement counts only for the family now chosen, so switching family makes the same
    // attestation read as unconfirmed.
    return attestation && attestation->serviceFamily() == m_serviceFamily
           && m_signOff->timeBelongsToCurrentClinician() && !m_signOff->hasUnsavedTimeInput();
}

QString BillingTimeReviewModel::statement() const
{
    // Previews the sentence from the typed text, not the saved one, and is empty while the text is
    // not a valid number of minutes.
    const std::optional<int> minutes = minutesOf(m_minutes);
    return minutes ? BillingTimeAttestation::statementFor(*minutes) : QString();
}

QString BillingTimeReviewModel::status() const
{
    if (statementSaved())
        return QStringLiteral("This saved, reviewed statement will be included when you sign.");
    if (m_signOff && m_signOff->hasUnsavedTimeInput())
        return QStringLiteral("Confirm the changed time or omit the saved statement before signing.");
    return QStringLiteral("The unconfirmed estimate stays out of the signed note.");
}

QString BillingTimeReviewModel::confirmLabel() const
{
    // Tested first because confirmNow() saves the billing details before the time, so the label
    // follows the two stages in order.
    if (m_billing && m_billing->isSaving())
        return QStringLiteral("Saving billing details…");
    if (m_signOff && m_signOff->state() == CanonicalSignState::savingTime)
        return QStringLiteral("Confirming qualifying time…");
    if (m_signOff && m_signOff->state() == CanonicalSignState::timeNeedsRetry)
        return QStringLiteral("Check time save again");
    return QStringLiteral("Save & confirm time");
}

bool BillingTimeReviewModel::confirmAllowed() const
{
    if (!m_signOff || !m_billing)
        return false;
    // Minutes are not checked here; confirmNow() reports bad ones. A pending retry is enough by
    // itself, and so is a billing context that can still be saved, because confirming saves that
    // context first.
    return m_signOff->state() == CanonicalSignState::timeNeedsRetry || m_billing->canEditTime()
           || m_billing->canSave() || m_billing->canRetryPendingContextSave();
}

bool BillingTimeReviewModel::showsDiscard() const
{
    return m_signOff && m_signOff->hasUnsavedTimeInput();
}

bool BillingTimeReviewModel::showsOmit() const
{
    return attestationOf(draft()) != nullptr;
}

void BillingTimeReviewModel::edit(const QString &text)
{
    m_minutes = text;
    m_minutesError.clear();
    // The session is told about each edit, valid or not, so that it can treat the saved statement
    // as out of date.
    if (m_signOff)
        m_signOff->timeInputChanged();
    emit changed();
}

void BillingTimeReviewModel::confirm()
{
    if (confirmAllowed())
        spawn(confirmNow());
}

void BillingTimeReviewModel::discard()
{
    if (!editable())
        return;
    // Comes before reset(), which emits changed(): getters read at that point ask the session
    // about unsaved input and should find it already told.
    m_signOff->discardUnsavedTimeInput();
    reset();
}

void BillingTimeReviewModel::omit()
{
    // Passes null where confirmNow() passes an input object, which asks the session to save no
    // statement.
    if (confirmAllowed() && showsOmit())
        spawn(m_signOff->saveTimeAttestation(nullptr));
}

QCoro::Task<void> BillingTimeReviewModel::confirmNow()
{
    if (!m_signOff || !m_billing)
        co_return;
    // Checked before anything is saved, so invalid text leaves both the billing context and the
    // statement untouched.
    const std::optional<int> minutes = minutesOf(m_minutes);
    if (!minutes) {
        m_minutesError = QStringLiteral("Enter 1–1,440 whole minutes of actual qualifying time.");
        emit changed();
        co_return;
    }
    // Copied because the model may be destroyed or given another family or session during an
    // await. After this point the coroutine works with these locals, and a QPointer among them
    // turns null if its object goes away.
    const QString family = m_serviceFamily;
    const QPointer<BillingTimeReviewModel> self(this);
    const QPointer<CanonicalSignOffController> signOff = m_signOff;
    const QPointer<CanonicalBillingReviewController> billing = m_billing;
    // The retry takes no arguments, so minutes typed since the earlier attempt are checked above
    // but not sent on this path.
    if (signOff->state() == CanonicalSignState::timeNeedsRetry) {
        QCoro::Task<void> retrying = signOff->retryTimeSave();
        co_await std::move(retrying);
    } else {
        QCoro::Task<bool> preparing = billing->saveContextForTimeConfirmation();
        const bool ready = co_await std::move(preparing);
        // The session is tested again because it may have been destroyed while the billing context
        // was being saved.
        if (ready && signOff) {
            // The same three keys that BillingTimeAttestation::toInput() writes; keep the two in
            // step.
            nlohmann::ordered_json input = nlohmann::ordered_json::object();
            input["serviceFamily"] = family.toStdString();
            input["totalMinutes"] = *minutes;
            input["qualifyingTimeConfirmed"] = true;
            QCoro::Task<void> saving = signOff->saveTimeAttestation(std::move(input));
            co_await std::move(saving);
        }
    }
    // The test of `self` has to come first, since emitting from a destroyed model would be
    // undefined behaviour.
    if (self && signOff && signOff->state() == CanonicalSignState::review && !signOff->hasUnsavedTimeInput())
        emit confirmed();
}

} // namespace np
