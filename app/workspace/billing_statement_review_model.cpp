/*
 * Keeps a statement panel's entry in step with the draft of a sign-off session. Setting a session,
 * or seeing its draft move to another revision, calls the subclass's reset(), which must call
 * rememberRevision(); otherwise each later session signal would wipe what the clinician typed.
 * Other session or billing signals only refresh the display. Both controllers are held weakly and
 * may be absent.
 */
#include "app/workspace/billing_statement_review_model.h"

namespace np {

BillingStatementReviewModel::BillingStatementReviewModel(QObject *parent)
    : QObject(parent)
{
    connect(this, &BillingStatementReviewModel::inputsChanged, this, &BillingStatementReviewModel::changed);
}

QObject *BillingStatementReviewModel::signOffObject() const
{
    return m_signOff.data();
}

void BillingStatementReviewModel::setSignOff(QObject *signOff)
{
    auto *controller = qobject_cast<CanonicalSignOffController *>(signOff);
    if (controller == m_signOff)
        return;
    // Dropped before the pointer changes, so the former session can no longer trigger a reset
    // here.
    disconnect(m_signOffListener);
    m_signOff = controller;
    if (m_signOff)
        m_signOffListener = connect(m_signOff, &CanonicalSignOffController::changed, this,
                                    &BillingStatementReviewModel::signOffChanged);
    reset();
    emit inputsChanged();
}

QObject *BillingStatementReviewModel::billingObject() const
{
    return m_billing.data();
}

void BillingStatementReviewModel::setBilling(QObject *billing)
{
    auto *controller = qobject_cast<CanonicalBillingReviewController *>(billing);
    if (controller == m_billing)
        return;
    disconnect(m_billingListener);
    m_billing = controller;
    if (m_billing)
        m_billingListener = connect(m_billing, &CanonicalBillingReviewController::changed, this,
                                    &BillingStatementReviewModel::changed);
    emit inputsChanged();
}

const CanonicalDraftWorkspace *BillingStatementReviewModel::draft() const
{
    if (!m_signOff || !m_signOff->workspace())
        return nullptr;
    return &*m_signOff->workspace();
}

bool BillingStatementReviewModel::sessionEditable() const
{
    return m_canDraft && m_signOff && !m_signOff->isBusy()
           && m_signOff->state() == CanonicalSignState::review;
}

void BillingStatementReviewModel::rememberRevision()
{
    const CanonicalDraftWorkspace *shown = draft();
    m_seenRevisionId = shown ? std::optional<QString>(shown->revisionId()) : std::nullopt;
}

void BillingStatementReviewModel::signOffChanged()
{
    const CanonicalDraftWorkspace *shown = draft();
    // An empty remembered id differs from any real one, so the first draft to appear also resets
    // the entry. With no draft, the entry is kept.
    if (shown && shown->revisionId() != m_seenRevisionId)
        reset();
    emit changed();
}

} // namespace np
