#include "app/care_team/patient_care_team_workspace_model.h"

namespace np {

PatientCareTeamWorkspaceModel::PatientCareTeamWorkspaceModel(QObject *parent)
    : QObject(parent)
{
}

void PatientCareTeamWorkspaceModel::setLiveFlag(PatientNotesLiveFlag *flag)
{
    if (m_live == flag)
        return;
    QObject::disconnect(m_liveWatch);
    m_live = flag;
    if (flag != nullptr)
        m_liveWatch =
            connect(flag, &PatientNotesLiveFlag::valueChanged, this, &PatientCareTeamWorkspaceModel::recheck);
    emit inputsChanged();
    recheck();
}

void PatientCareTeamWorkspaceModel::setIsCurrent(const QJSValue &test)
{
    m_isCurrent = test;
    emit inputsChanged();
    recheck();
}

void PatientCareTeamWorkspaceModel::setMembershipChanged(const QJSValue &callback)
{
    m_membershipChanged = callback;
    emit inputsChanged();
}

void PatientCareTeamWorkspaceModel::setHistoricalOnly(bool value)
{
    if (m_historicalOnly == value)
        return;
    m_historicalOnly = value;
    emit changed();
}

QString PatientCareTeamWorkspaceModel::message() const
{
    if (m_closed)
        return tr("Care Team is no longer available.");
    if (m_historicalOnly)
        return tr("Care Team is unavailable for historical chart access.");
    return tr("This screen is not available yet.");
}

void PatientCareTeamWorkspaceModel::componentComplete()
{
    m_started = true;
    recheck();
}

bool PatientCareTeamWorkspaceModel::workspaceCurrent()
{
    if (!PatientNotesLiveFlag::isLive(m_live) || !m_isCurrent.isCallable())
        return false;
    const QJSValue answer = m_isCurrent.call();
    return answer.isBool() && answer.toBool();
}

void PatientCareTeamWorkspaceModel::recheck()
{
    // Closed is for good: a workspace that stopped being current never
    // comes back to this tab.
    if (!m_started || m_closed || workspaceCurrent())
        return;
    m_closed = true;
    emit changed();
}

} // namespace np
