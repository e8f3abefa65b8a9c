/*
 * Turns a sign-off session into the texts, flags and row maps a QML dialog binds to, and passes
 * the dialog's commands back to it. setSignOff attaches a session; from then on its changed signal
 * runs signOffChangedState, which refreshes the signature preview and emits the model's own
 * changed so that the getters are read again. The session is not owned and may disappear at any
 * time, so getters and commands test the QPointer, directly or through a helper, before reading
 * it. Without a session the state reads as closed, flags that need one are false, and commands do
 * nothing. Commands that start a coroutine hand it to spawn and return without awaiting it.
 */
#include "app/workspace/sign_off_dialog_model.h"

#include "app/workspace/addendum_targets.h"
#include "app/workspace/sign_off_controller.h"
#include "foundation/spawn.h"

#include <QRegularExpression>
#include <QVariantMap>

#include <stdexcept>

namespace np {

namespace {

using State = CanonicalSignState;

// A locale's long date without the weekday and with the month abbreviated:
// "Jan 2, 2026" in English, the locale's own order elsewhere.
QString mediumDateFormat(const QLocale &locale)
{
    // In US English this starts as "dddd, MMMM d, yyyy", becomes "MMMM d, yyyy" once the weekday
    // is removed, and ends as "MMM d, yyyy".
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Exactly four d's are matched, so the day-of-month "d" or "dd" stays. The punctuation and
    // spaces after the weekday go with it.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    // Where a locale puts the weekday last, removing it leaves a trailing space, which is trimmed
    // here.
    return format.trimmed();
}

} // namespace

CanonicalSignOffDialogModel::CanonicalSignOffDialogModel(QObject *parent)
    : QObject(parent)
{
}

CanonicalSignOffDialogModel::~CanonicalSignOffDialogModel()
{
    // Members such as m_signature are destroyed before the QObject base drops its connections, so
    // the session is cut off first; a late changed would otherwise reach a half-destroyed model.
    disconnect(m_listening);
}

QObject *CanonicalSignOffDialogModel::signOffObject() const
{
    return m_signOff.data();
}

void CanonicalSignOffDialogModel::setSignOff(QObject *object)
{
    // An object of another type casts to null, so it detaches the current session just as passing
    // null does.
    auto *signOff = qobject_cast<CanonicalSignOffController *>(object);
    if (signOff == m_signOff)
        return;
    // Must come before m_listening is overwritten, because that handle identifies the old
    // session's changed connection.
    disconnect(m_listening);
    m_signOff = signOff;
    if (signOff) {
        m_listening = connect(signOff, &CanonicalSignOffController::changed, this,
                              &CanonicalSignOffDialogModel::signOffChangedState);
        // Gone with the session: the dialog then shows that it is closed.
        connect(signOff, &QObject::destroyed, this, &CanonicalSignOffDialogModel::changed);
    }
    // signOffChanged covers only the signOff property. The others notify through changed, which
    // signOffChangedState emits after taking over the new session's preferences.
    emit signOffChanged();
    signOffChangedState();
}

void CanonicalSignOffDialogModel::setPatientName(const QString &name)
{
    if (name == m_patientName)
        return;
    m_patientName = name;
    emit changed();
}

void CanonicalSignOffDialogModel::signOffChangedState()
{
    // The signature property is CONSTANT: QML keeps one preview object, so new preferences are
    // pushed into it instead of replacing it. When there are none the preview keeps its last
    // content, but showsSignature is then false.
    if (m_signOff && m_signOff->preferences())
        m_signature.showPreferences(*m_signOff->preferences());
    emit changed();
}

// --- What the dialog shows ----------------------------------------------------------

namespace {

State stateOf(const CanonicalSignOffController *signOff)
{
    // Treating a missing session as closed gives the dialog the closed message and makes showsDone
    // and canDismiss true, so it can still be left after the session is destroyed.
    return signOff ? signOff->state() : State::closed;
}

} // namespace

QString CanonicalSignOffDialogModel::title() const
{
    return stateOf(m_signOff) == State::signedOff ? tr("Note signed") : tr("Review & sign");
}

QString CanonicalSignOffDialogModel::stateName() const
{
    return canonicalSignStateName(stateOf(m_signOff));
}

QString CanonicalSignOffDialogModel::stateMessage() const
{
    switch (stateOf(m_signOff)) {
    case State::review:
        return tr("Signing confirms this saved note accurately reflects your clinical review, including any "
                  "uncertainty or unresolved conflicts preserved in it.");
    case State::signing:
        return tr("Signing the reviewed note…");
    case State::recovering:
        return tr("Checking the signature after an interruption…");
    case State::needsRetry:
        return tr(
            "The signature could not be confirmed. Check again to safely retry the same reviewed note.");
    case State::needsReview:
        // m_signOff cannot be null in this case, since stateOf reports closed for a missing
        // session. The session's own message takes precedence over the general text.
        if (m_signOff->reviewMessage())
            return *m_signOff->reviewMessage();
        return tr("The saved note needs another review. Return to the workspace to load its latest state "
                  "before signing.");
    case State::signedOff:
        return tr("Signed. This note is now immutable. It is eligible for authorized clinical context after "
                  "processing completes.");
    case State::closed:
        return tr("This clinical workspace is no longer available. Open the note again from the patient "
                  "chart.");
    case State::savingTime:
        return tr("Saving your reviewed time statement…");
    case State::timeNeedsRetry:
        return tr("The time-statement save could not be confirmed. Check again to continue the same save "
                  "safely.");
    case State::savingMdm:
        return tr("Saving your reviewed MDM level…");
    case State::mdmNeedsRetry:
        return tr("The MDM-level save could not be confirmed. Check again to continue the same save safely.");
    }
    return {};
}

bool CanonicalSignOffDialogModel::busy() const
{
    return m_signOff && m_signOff->isBusy();
}

bool CanonicalSignOffDialogModel::hasWorkspace() const
{
    return m_signOff && m_signOff->workspace().has_value();
}

QString CanonicalSignOffDialogModel::profileName() const
{
    return hasWorkspace() ? m_signOff->workspace()->profile().display() : QString();
}

namespace {

bool endsShowingTheReview(State state)
{
    // The two states after which there is nothing left to review: they hide the signature and
    // billing sections and bring up the done action.
    return state == State::signedOff || state == State::closed;
}

} // namespace

bool CanonicalSignOffDialogModel::showsSignature() const
{
    return m_signOff && !endsShowingTheReview(m_signOff->state()) && m_signOff->preferences().has_value();
}

bool CanonicalSignOffDialogModel::showsBillingReview() const
{
    return hasWorkspace() && !endsShowingTheReview(m_signOff->state());
}

bool CanonicalSignOffDialogModel::showsKindChoice() const
{
    // Offered only while reviewing, and only when the workspace does not already carry an
    // addendum. hasWorkspace comes first because it covers both the null session and the empty
    // optional dereferenced after it.
    return hasWorkspace() && m_signOff->state() == State::review && !m_signOff->workspace()->addendum();
}

bool CanonicalSignOffDialogModel::signAsAddendum() const
{
    return m_signOff && m_signOff->signAsAddendum();
}

bool CanonicalSignOffDialogModel::showsTargetChoices() const
{
    return showsKindChoice() && m_signOff->signAsAddendum();
}

bool CanonicalSignOffDialogModel::hasSelectedTarget() const
{
    return m_signOff && m_signOff->selectedTarget().has_value();
}

QString CanonicalSignOffDialogModel::selectedTargetTitle() const
{
    return hasSelectedTarget() ? m_signOff->selectedTarget()->title() : QString();
}

QString CanonicalSignOffDialogModel::selectedTargetLabel() const
{
    return hasSelectedTarget() ? targetLabel(*m_signOff->selectedTarget()) : QString();
}

bool CanonicalSignOffDialogModel::choosingTarget() const
{
    return m_signOff && m_signOff->choosingTarget();
}

bool CanonicalSignOffDialogModel::targetsLoading() const
{
    return m_signOff && m_signOff->targetsLoading();
}

QString CanonicalSignOffDialogModel::targetsError() const
{
    return m_signOff ? m_signOff->targetsError().value_or(QString()) : QString();
}

bool CanonicalSignOffDialogModel::showsNoTargets() const
{
    // An empty list alone is not enough: while a load is running or after one has failed, it does
    // not show that there are no notes to add to.
    return m_signOff && !m_signOff->targetsLoading() && !m_signOff->targetsError()
           && m_signOff->targets().isEmpty();
}

QVariantList CanonicalSignOffDialogModel::targets() const
{
    QVariantList rows;
    if (!m_signOff)
        return rows;
    // The marked row follows the addendum's target id, not selectedTarget. The id is empty without
    // an addendum, and the isEmpty test below then keeps every row unselected.
    const QString chosen = m_signOff->addendum() ? m_signOff->addendum()->targetNoteId() : QString();
    for (const CanonicalAddendumTarget &target : m_signOff->targets()) {
        // "enabled" drops for all rows while targets load, whereas "eligible" stays a property of
        // the note, so a row can be eligible and yet disabled.
        rows.append(QVariantMap{
            {QStringLiteral("noteId"), target.noteId()},
            {QStringLiteral("title"), target.title()},
            {QStringLiteral("label"), targetLabel(target)},
            {QStringLiteral("eligible"), target.eligible()},
            {QStringLiteral("selected"), !chosen.isEmpty() && target.noteId() == chosen},
            {QStringLiteral("enabled"), target.eligible() && !m_signOff->targetsLoading()},
        });
    }
    return rows;
}

bool CanonicalSignOffDialogModel::hasOlderTargets() const
{
    return m_signOff && m_signOff->targetsCursor().has_value();
}

QString CanonicalSignOffDialogModel::targetLabel(const CanonicalAddendumTarget &target, const QLocale &locale)
{
    // Converted before the date and time are split, so both belong to the same local moment: 02:30
    // UTC on Jan 3 reads as 21:30 on Jan 2 in a zone five hours behind.
    const QDateTime documented = target.documentedAt().toDateTime().toLocalTime();
    // Gives, for example, "Jan 2, 2026, 3:04 PM · My note" in US English, with " · Version 2"
    // appended when the family version is known.
    QString label = locale.toString(documented.date(), mediumDateFormat(locale)) + QStringLiteral(", ")
                    + locale.toString(documented.time(), QLocale::ShortFormat) + QStringLiteral(" · ")
                    + (target.authorship() == CanonicalAddendumTarget::Authorship::mine ? tr("My note")
                                                                                        : tr("Care team"));
    if (target.familyVersion())
        label += tr(" · Version %1").arg(*target.familyVersion());
    return label;
}

bool CanonicalSignOffDialogModel::hasAddendum() const
{
    return m_signOff && m_signOff->addendum().has_value();
}

QString CanonicalSignOffDialogModel::addendumTargetId() const
{
    return hasAddendum() ? m_signOff->addendum()->targetNoteId() : QString();
}

QString CanonicalSignOffDialogModel::addendumSummary() const
{
    return hasAddendum() ? m_signOff->addendum()->reason() : QString();
}

bool CanonicalSignOffDialogModel::summaryTooLong() const
{
    return m_signOff && m_signOff->summaryTooLong();
}

bool CanonicalSignOffDialogModel::summaryReadOnly() const
{
    // Typing is accepted only in an idle review; a missing session counts as read-only.
    return !m_signOff || m_signOff->state() != State::review || m_signOff->isBusy();
}

bool CanonicalSignOffDialogModel::showsSignStep() const
{
    return stateOf(m_signOff) == State::review;
}

bool CanonicalSignOffDialogModel::showsRetryTime() const
{
    return stateOf(m_signOff) == State::timeNeedsRetry;
}

bool CanonicalSignOffDialogModel::showsRetryMdm() const
{
    return stateOf(m_signOff) == State::mdmNeedsRetry;
}

bool CanonicalSignOffDialogModel::showsCloseForReview() const
{
    return m_signOff && m_signOff->canCloseForReview();
}

QString CanonicalSignOffDialogModel::closeForReviewText() const
{
    return stateOf(m_signOff) == State::needsRetry ? tr("Close for review") : tr("Return to note");
}

bool CanonicalSignOffDialogModel::showsConfirm() const
{
    const State state = stateOf(m_signOff);
    // needsRetry keeps the confirm action on show because confirming again is how the signature is
    // rechecked; confirmText changes its wording to match. Whether it can be pressed is decided
    // separately by confirmEnabled.
    return state == State::review || state == State::needsRetry;
}

QString CanonicalSignOffDialogModel::confirmText() const
{
    return stateOf(m_signOff) == State::needsRetry ? tr("Check signature again")
                                                   : tr("Confirm review & sign");
}

bool CanonicalSignOffDialogModel::confirmEnabled() const
{
    return m_signOff && m_signOff->canConfirm();
}

bool CanonicalSignOffDialogModel::showsDone() const
{
    return endsShowingTheReview(stateOf(m_signOff));
}

bool CanonicalSignOffDialogModel::canDismiss() const
{
    // Outside the end states, dismissal depends on the session's canCloseForReview.
    return showsCloseForReview() || showsDone();
}

// --- Commands ----------------------------------------------------------------------

void CanonicalSignOffDialogModel::chooseAddendum(bool addendum)
{
    if (m_signOff)
        m_signOff->chooseAddendum(addendum);
}

void CanonicalSignOffDialogModel::loadTargets(bool restart)
{
    // Nothing is returned to QML; progress and failure show up through targetsLoading and
    // targetsError when the session notifies.
    if (m_signOff)
        spawn(m_signOff->loadTargets(restart));
}

void CanonicalSignOffDialogModel::selectTarget(const QString &noteId)
{
    if (m_signOff)
        m_signOff->selectTarget(noteId);
}

void CanonicalSignOffDialogModel::changeTarget()
{
    if (m_signOff)
        m_signOff->changeTarget();
}

void CanonicalSignOffDialogModel::editAddendumSummary(const QString &text)
{
    if (m_signOff)
        m_signOff->editAddendumSummary(text);
}

void CanonicalSignOffDialogModel::sign()
{
    if (m_signOff)
        spawn(signQuietly(m_signOff));
}

// Static, with the session pointer copied into the coroutine, so a signing under way does not
// depend on the dialog model staying alive.
QCoro::Task<void> CanonicalSignOffDialogModel::signQuietly(QPointer<CanonicalSignOffController> signOff)
{
    // Only std::invalid_argument is absorbed; any other exception leaves through the returned
    // task.
    try {
        QCoro::Task<void> signing = signOff->sign();
        co_await std::move(signing);
    } catch (const std::invalid_argument &) {
        // A request that cannot be built leaves the session as it was, and
        // "Confirm review & sign" stays where the clinician can see it.
    }
}

void CanonicalSignOffDialogModel::retryTimeSave()
{
    // Takes no input, because the session holds the pending save that is sent again.
    if (m_signOff)
        spawn(m_signOff->retryTimeSave());
}

void CanonicalSignOffDialogModel::retryMdmSave()
{
    if (m_signOff)
        spawn(m_signOff->retryMdmSave());
}

} // namespace np
