#pragma once

#include "app/care_team/patient_care_team_records.h"
#include "app/care_team/patient_care_team_tab_model.h"
#include "app/identity/clinical_workspace_binding.h"
#include "app/patient_notes/patient_notes_live_flag.h"

#include <QCoro/QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class PatientCareTeamGateway;
class ProviderContainer;

// The Care Team tab of one patient's notes workspace: binds the care team to
// one patient, organisation and clinical binding, owns the gateway it loads
// through, and hands the loaded picture with the actions bound to that
// gateway to the tab. It closes for good (gateway closed, picture dropped)
// as soon as the page stops being live or current, the signed-in clinical
// identity moves on, or the page hands it other inputs. A chart seen for its
// history only loads nothing.
class PatientCareTeamWorkspaceModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString patientId READ patientId WRITE setPatientId NOTIFY inputsChanged)
    Q_PROPERTY(QString organizationId READ organizationId WRITE setOrganizationId NOTIFY inputsChanged)
    // The workspace's ClinicalWorkspaceBindingPtr.
    Q_PROPERTY(QVariant workspaceBinding READ workspaceBinding WRITE setWorkspaceBinding NOTIFY inputsChanged)
    Q_PROPERTY(np::PatientNotesLiveFlag *liveFlag READ liveFlag WRITE setLiveFlag NOTIFY inputsChanged)
    // A function answering whether the workspace is still current.
    Q_PROPERTY(QJSValue isCurrent READ isCurrent WRITE setIsCurrent NOTIFY inputsChanged)
    Q_PROPERTY(bool historicalOnly READ historicalOnly WRITE setHistoricalOnly NOTIFY changed)
    // Called after an accept, leave, rejoin or membership start succeeded.
    Q_PROPERTY(
        QJSValue membershipChanged READ membershipChanged WRITE setMembershipChanged NOTIFY inputsChanged)
    Q_PROPERTY(bool closed READ closed NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // "closed", "historical", "loading", "failed" (also before the first
    // load) or "ready".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(np::PatientCareTeamTabModel *tab READ tab CONSTANT)

public:
    explicit PatientCareTeamWorkspaceModel(QObject *parent = nullptr);
    ~PatientCareTeamWorkspaceModel() override;

    // The container the gateway is built from; one made by QML takes its
    // engine's when it is complete.
    void attach(ProviderContainer &container);

    QString patientId() const { return m_patientId; }
    void setPatientId(const QString &value);
    QString organizationId() const { return m_organizationId; }
    void setOrganizationId(const QString &value);
    QVariant workspaceBinding() const;
    void setWorkspaceBinding(const QVariant &value);
    PatientNotesLiveFlag *liveFlag() const { return m_live; }
    void setLiveFlag(PatientNotesLiveFlag *flag);
    QJSValue isCurrent() const { return m_isCurrent; }
    void setIsCurrent(const QJSValue &test);
    QJSValue membershipChanged() const { return m_membershipChanged; }
    void setMembershipChanged(const QJSValue &callback);
    bool historicalOnly() const { return m_historicalOnly; }
    void setHistoricalOnly(bool value);

    bool closed() const { return m_closed; }
    bool loading() const { return m_loading; }
    QString state() const;
    QString message() const;
    PatientCareTeamTabModel *tab() const { return m_tab; }
    const std::shared_ptr<PatientCareTeamGateway> &gateway() const { return m_gateway; }
    // The record the tab acts through.
    PatientCareTeamActions actions();

    void classBegin() override {}
    void componentComplete() override;

    // "Retry": one load at a time.
    Q_INVOKABLE void load();

signals:
    void inputsChanged();
    void changed();

private:
    using Self = QPointer<PatientCareTeamWorkspaceModel>;

    bool pageCurrent() const;
    bool bindingCurrent() const;
    // Alive, open, on this generation, the page live and current.
    bool stepCurrent(quint64 generation) const;
    bool isCurrentFor(quint64 generation) const;
    // An input that changed after the start keeps nothing.
    void inputChanged();
    void close(bool notify = true);
    std::shared_ptr<PatientCareTeamGateway> liveGateway();
    void membershipDone(quint64 generation);
    void handToTab();

    static QCoro::Task<void> runLoad(Self self, quint64 generation);
    static QCoro::Task<PatientCareTeamTabPresentation> reloadFor(Self self);
    template<typename T>
    using GatewayCall = std::function<QCoro::Task<T>(PatientCareTeamGateway &gateway)>;
    template<typename T>
    static QCoro::Task<T> onGateway(Self self, GatewayCall<T> call, bool membership = false);

    ProviderContainer *m_container = nullptr;
    QString m_patientId;
    QString m_organizationId;
    ClinicalWorkspaceBindingPtr m_binding;
    QPointer<PatientNotesLiveFlag> m_live;
    QMetaObject::Connection m_liveWatch;
    QMetaObject::Connection m_authWatch;
    QJSValue m_isCurrent;
    QJSValue m_membershipChanged;
    bool m_historicalOnly = false;
    bool m_started = false;
    bool m_closed = false;
    bool m_loading = false;
    std::optional<QString> m_error;
    quint64 m_generation = 0;
    std::shared_ptr<PatientCareTeamGateway> m_gateway;
    std::shared_ptr<const PatientCareTeamTabPresentation> m_presentation;
    std::shared_ptr<const PatientCareTeamActions> m_actions;
    PatientCareTeamTabModel *m_tab;
};

} // namespace np
