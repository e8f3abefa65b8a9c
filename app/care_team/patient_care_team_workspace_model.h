#pragma once

#include "app/patient_notes/patient_notes_live_flag.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace np {

// The Care Team tab of one patient's notes workspace. It acts only for the
// workspace that built it: closed for good when the workspace's live flag
// is down or its test fails when it starts, and as soon as either falls
// later. A chart seen for its history only has no care team to show. It
// loads nothing yet.
class PatientCareTeamWorkspaceModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString patientId MEMBER m_patientId NOTIFY inputsChanged)
    Q_PROPERTY(QString organizationId MEMBER m_organizationId NOTIFY inputsChanged)
    // The workspace's ClinicalWorkspaceBinding.
    Q_PROPERTY(QVariant workspaceBinding MEMBER m_workspaceBinding NOTIFY inputsChanged)
    Q_PROPERTY(np::PatientNotesLiveFlag *liveFlag READ liveFlag WRITE setLiveFlag NOTIFY inputsChanged)
    // A function answering whether the workspace is still current.
    Q_PROPERTY(QJSValue isCurrent READ isCurrent WRITE setIsCurrent NOTIFY inputsChanged)
    Q_PROPERTY(bool historicalOnly READ historicalOnly WRITE setHistoricalOnly NOTIFY changed)
    // Called after a membership action of this tab succeeded.
    Q_PROPERTY(
        QJSValue membershipChanged READ membershipChanged WRITE setMembershipChanged NOTIFY inputsChanged)
    Q_PROPERTY(bool closed READ closed NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    explicit PatientCareTeamWorkspaceModel(QObject *parent = nullptr);

    PatientNotesLiveFlag *liveFlag() const { return m_live; }
    void setLiveFlag(PatientNotesLiveFlag *flag);
    QJSValue isCurrent() const { return m_isCurrent; }
    void setIsCurrent(const QJSValue &test);
    QJSValue membershipChanged() const { return m_membershipChanged; }
    void setMembershipChanged(const QJSValue &callback);
    bool historicalOnly() const { return m_historicalOnly; }
    void setHistoricalOnly(bool value);
    bool closed() const { return m_closed; }
    QString message() const;

    void classBegin() override {}
    void componentComplete() override;

signals:
    void inputsChanged();
    void changed();

private:
    bool workspaceCurrent();
    void recheck();

    QString m_patientId;
    QString m_organizationId;
    QVariant m_workspaceBinding;
    QPointer<PatientNotesLiveFlag> m_live;
    QMetaObject::Connection m_liveWatch;
    QJSValue m_isCurrent;
    QJSValue m_membershipChanged;
    bool m_historicalOnly = false;
    bool m_started = false;
    bool m_closed = false;
};

} // namespace np
