/*
 * Turns a chosen review action into a ProblemReviewActionSelection. An accept is complete at once,
 * while reject, defer and supersede go through runDialog, which opens a second dialog whose model
 * gathers a reason, an optional note and, for a defer, a period. Results travel as a QVariant from
 * the dialog to the sheet and from the sheet to the caller of showProblemReviewActionSheet. At
 * both steps selectionIn decides whether the answer is a selection at all.
 */
#include "app/care_team/problem_review_action_sheet.h"

#include "app/care_team/problem_review_queue_models.h"
#include "app/ui/app_navigator.h"
#include "foundation/clock.h"
#include "foundation/spawn.h"

namespace np {
namespace {

const QString kAccept = QStringLiteral("accept_recommendation");
const QString kReject = QStringLiteral("reject");
const QString kDefer = QStringLiteral("defer");
const QString kSupersede = QStringLiteral("supersede");

// Every type other than defer and supersede gets the reject reasons, including a type that has not
// been set yet.
const QList<ProblemReviewReasonChoice> &reasonsFor(const QString &actionType)
{
    if (actionType == kDefer)
        return problemReviewDeferReasons();
    if (actionType == kSupersede)
        return problemReviewSupersedeReasons();
    return problemReviewRejectReasons();
}

std::optional<ProblemReviewActionSelection> selectionIn(const QVariant &value)
{
    // The type is compared exactly because value() gives a default-made object for a variant it
    // cannot convert, and an empty answer would then pass for a choice.
    if (value.metaType() != QMetaType::fromType<ProblemReviewActionSelection>())
        return std::nullopt;
    return value.value<ProblemReviewActionSelection>();
}

} // namespace

ProblemReviewActionSelection::ProblemReviewActionSelection(QString actionType,
                                                           std::optional<QString> reasonCode,
                                                           std::optional<QString> note,
                                                           std::optional<QDateTime> deferUntil)
    : m_actionType(std::move(actionType))
    , m_reasonCode(std::move(reasonCode))
    , m_note(std::move(note))
    , m_deferUntil(std::move(deferUntil))
{
}

ProblemReviewActionSelection ProblemReviewActionSelection::accept()
{
    return ProblemReviewActionSelection(kAccept, std::nullopt, std::nullopt, std::nullopt);
}

QCoro::Task<std::optional<ProblemReviewActionSelection>> showProblemReviewActionSheet(AppNavigator &navigator)
{
    QCoro::Task<QVariant> showing = navigator.showDialog(ProblemReviewActionSheetModel::sheetUrl());
    const QVariant answer = co_await std::move(showing);
    co_return selectionIn(answer);
}

ProblemReviewActionSheetModel::ProblemReviewActionSheetModel(QObject *parent)
    : QObject(parent)
{
}

QStringList ProblemReviewActionSheetModel::actionTypes()
{
    return {kAccept, kReject, kDefer, kSupersede};
}

QString ProblemReviewActionSheetModel::actionLabel(const QString &actionType)
{
    return problemReviewActionLabel(actionType);
}

QUrl ProblemReviewActionSheetModel::sheetUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/ProblemReviewActionSheet.qml"));
}

QUrl ProblemReviewActionSheetModel::dialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/ProblemReviewActionDialog.qml"));
}

void ProblemReviewActionSheetModel::choose(const QString &actionType)
{
    // While the dialog is open every choice is ignored, accept included, so one sheet cannot
    // produce two answers at once.
    if (m_dialogOpen)
        return;
    if (actionType == kAccept) {
        emit selected(QVariant::fromValue(ProblemReviewActionSelection::accept()));
        return;
    }
    // An unknown type stops here, since the dialog would otherwise offer it the reject reasons.
    if (actionType != kReject && actionType != kDefer && actionType != kSupersede)
        return;
    spawn(runDialog(QPointer(this), actionType));
}

QCoro::Task<void> ProblemReviewActionSheetModel::runDialog(QPointer<ProblemReviewActionSheetModel> self,
                                                           QString actionType)
{
    AppNavigator *navigator = appNavigatorKey();
    // Leaving before m_dialogOpen is set matters: nothing would clear it later, and choose would
    // stay blocked.
    if (navigator == nullptr)
        co_return;
    // self needs no test yet because a QCoro task starts running inside the call from choose. Only
    // after the co_await can the object be gone.
    self->m_dialogOpen = true;
    emit self->dialogOpenChanged();
    QVariantMap properties;
    properties.insert(QStringLiteral("actionType"), actionType);
    QCoro::Task<QVariant> asking = navigator->showDialog(dialogUrl(), properties);
    const QVariant answer = co_await std::move(asking);
    // The sheet may have gone while the dialog was open.
    if (!self)
        co_return;
    self->m_dialogOpen = false;
    emit self->dialogOpenChanged();
    // Without a selection nothing is emitted, and as m_dialogOpen is already false the user can
    // choose again.
    if (selectionIn(answer))
        emit self->selected(answer);
}

ProblemReviewActionDialogModel::ProblemReviewActionDialogModel(QObject *parent)
    : QObject(parent)
{
}

void ProblemReviewActionDialogModel::setActionType(const QString &actionType)
{
    if (actionType == m_actionType)
        return;
    m_actionType = actionType;
    // The reason lists depend on the action, so an index kept from a longer list could run past
    // the end of a shorter one. Both indexes are reset before changed makes readers look again.
    m_reasonIndex = 0;
    m_periodIndex = 0;
    emit changed();
}

QString ProblemReviewActionDialogModel::title() const
{
    return problemReviewActionLabel(m_actionType);
}

QStringList ProblemReviewActionDialogModel::reasonLabels() const
{
    QStringList labels;
    for (const ProblemReviewReasonChoice &choice : reasonsFor(m_actionType))
        labels << choice.label;
    return labels;
}

bool ProblemReviewActionDialogModel::offersPeriods() const
{
    return m_actionType == kDefer;
}

QStringList ProblemReviewActionDialogModel::periodLabels() const
{
    QStringList labels;
    if (!offersPeriods())
        return labels;
    for (const ProblemReviewDeferPeriod &period : problemReviewDeferPeriods())
        labels << period.label;
    return labels;
}

void ProblemReviewActionDialogModel::chooseReason(int index)
{
    // Ignoring out-of-range values keeps m_reasonIndex valid for at() in selection, which does no
    // recovery of its own. Index 0 is the starting value, so each list needs at least one entry.
    if (index < 0 || index >= reasonsFor(m_actionType).size() || index == m_reasonIndex)
        return;
    m_reasonIndex = index;
    emit changed();
}

void ProblemReviewActionDialogModel::choosePeriod(int index)
{
    if (index < 0 || index >= problemReviewDeferPeriods().size() || index == m_periodIndex)
        return;
    m_periodIndex = index;
    emit changed();
}

ProblemReviewActionSelection ProblemReviewActionDialogModel::selection(const QString &noteText) const
{
    const QString note = noteText.trimmed();
    std::optional<QDateTime> deferUntil;
    if (offersPeriods()) {
        // The time counts from submission, not from when the period was picked. A period of 24
        // hours adds 24 * 3600 = 86400 seconds, and widening to qint64 first keeps the product
        // from overflowing an int.
        const int hours = problemReviewDeferPeriods().at(m_periodIndex).hours;
        deferUntil = Clock::current().now().toUTC().addSecs(qint64(hours) * 3600);
    }
    // A note of nothing but spaces was trimmed to empty above and is passed on as absent.
    return ProblemReviewActionSelection(m_actionType, reasonsFor(m_actionType).at(m_reasonIndex).code,
                                        note.isEmpty() ? std::nullopt : std::optional<QString>(note),
                                        deferUntil);
}

// Wraps the selection in the exact type that selectionIn tests for.
QVariant ProblemReviewActionDialogModel::submit(const QString &noteText) const
{
    return QVariant::fromValue(selection(noteText));
}

} // namespace np
