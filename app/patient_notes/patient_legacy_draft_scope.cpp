/*
 * Ties an older draft's editor to the workspace that opened it. Availability is read at
 * construction and again on each flag change or call to recheck, and it only ever goes from true
 * to false. The show methods fill properties declared constant, so they must run before QML reads
 * them.
 */
#include "app/patient_notes/patient_legacy_draft_scope.h"

#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/spawn.h"

#include <utility>

namespace np {

PatientLegacyDraftScope::PatientLegacyDraftScope(QPointer<PatientNotesLiveFlag> live,
                                                 std::function<bool()> isCurrent, QObject *parent)
    : QObject(parent)
    , m_live(std::move(live))
    , m_isCurrent(std::move(isCurrent))
{
    m_available = workspaceCurrent();
    if (m_live)
        connect(m_live.data(), &PatientNotesLiveFlag::valueChanged, this, &PatientLegacyDraftScope::recheck);
}

void PatientLegacyDraftScope::showNamedPage(QString name, QVariantMap properties)
{
    m_pageName = std::move(name);
    m_properties = std::move(properties);
}

void PatientLegacyDraftScope::showPage(QUrl page, QVariantMap properties)
{
    m_page = std::move(page);
    m_properties = std::move(properties);
}

bool PatientLegacyDraftScope::workspaceCurrent() const
{
    // An unset test counts as not current, and the test is not run when isLive answers false.
    return PatientNotesLiveFlag::isLive(m_live) && m_isCurrent && m_isCurrent();
}

void PatientLegacyDraftScope::recheck()
{
    // Once gone, gone: an editor never comes back for a workspace that
    // stopped being current.
    const bool now = m_available && workspaceCurrent();
    if (now == m_available)
        return;
    m_available = now;
    emit availableChanged();
}

void PatientLegacyDraftScope::setPage(QQuickItem *page)
{
    if (m_shownIn == page)
        return;
    m_shownIn = page;
    emit pageChanged();
}

QString PatientLegacyDraftScope::dictationSigned(const QVariantMap &result)
{
    // An empty answer would mean the sign-off was taken, so a scope without a handler has to
    // answer with a text.
    if (!m_signed)
        return QStringLiteral("The signed Dictation selection changed.");
    return m_signed(result);
}

void PatientLegacyDraftScope::returnHome()
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamedAndRemoveUntil(QString(route::home), AppNavigator::removeAll()));
}

} // namespace np
