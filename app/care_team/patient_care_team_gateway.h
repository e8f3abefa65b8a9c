#pragma once

#include "app/care_team/patient_care_team_records.h"
#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"
#include "app/net/api_request.h"
#include "app/net/http_client.h"
#include "app/net/pending_abort_trigger.h"
#include "app/session/authorized_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace np {

class IdentityRegistry;
class ProviderContainer;

// The care team of one chart (a patient within an organisation) for one
// signed-in clinical identity. Failures reach callers as
// CanonicalWorkspaceException with a status only (0 for a transport failure
// or time-out, 422 for an answer that is oversized or breaks the contract),
// or CanonicalWorkspaceSuperseded once the gateway is no longer current.
// Its creator closes it.
class PatientCareTeamGateway {
public:
    virtual ~PatientCareTeamGateway() = default;

    // The state, then the first sent page, then the first received page.
    virtual QCoro::Task<PatientCareTeamTabPresentation> loadPresentation() = 0;
    // A cursor that breaks the cursor rule raises FormatException, sending nothing.
    virtual QCoro::Task<PatientCareTeamInvitationPage>
    loadInvitationPage(PatientCareTeamInvitationDirection direction, std::optional<QString> cursor) = 0;
    virtual QCoro::Task<PatientCareTeamReceivedInvitation>
    loadReceivedDetail(PatientCareTeamVersionedId invitation) = 0;
    // A query that is not trimmed, not 3 to 80 characters or holds a control
    // character fails with status 400, sending nothing.
    virtual QCoro::Task<QList<PatientCareTeamClinicianSearchResult>> searchClinicians(QString query) = 0;
    virtual QCoro::Task<> startMembership() = 0;
    virtual QCoro::Task<> invite(PatientCareTeamInviteRequest request) = 0;
    virtual QCoro::Task<> cancel(PatientCareTeamInvitationRequest request) = 0;
    virtual QCoro::Task<> accept(PatientCareTeamInvitationDecisionRequest request) = 0;
    virtual QCoro::Task<> decline(PatientCareTeamInvitationDecisionRequest request) = 0;
    virtual QCoro::Task<> leave(PatientCareTeamLeaveRequest request) = 0;
    virtual QCoro::Task<> rejoin(PatientCareTeamRejoinRequest request) = 0;
    virtual QCoro::Task<> withdrawPractice(PatientCareTeamWithdrawPracticeRequest request) = 0;

    virtual bool isCurrent() const = 0;
    // Idempotent and final: aborts every request in flight.
    virtual void close() = 0;
};

// The gateway on the session's authorised client: every request is guarded
// (one refresh and retry on 401), goes out on a pinned client and abort
// trigger of its own, follows no redirect, reads its answer as a stream
// under the 2 MiB cap (checking currency per chunk) and times out after 20
// seconds without its head or without a chunk.
class SessionPatientCareTeamGateway final
    : public PatientCareTeamGateway,
      public std::enable_shared_from_this<SessionPatientCareTeamGateway> {
public:
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds(20);
    static constexpr qint64 bodyCap = 2 * 1024 * 1024;

    // Sends nothing. std::invalid_argument "A supported clinical API origin
    // is required" for an origin the clinical origin rule refuses;
    // CanonicalWorkspaceException 400 for a patient or organisation id that
    // is not an identifier. The container must outlive the gateway;
    // `isCurrent` is the creator's own test.
    static std::shared_ptr<SessionPatientCareTeamGateway>
    create(ProviderContainer &container, const QUrl &origin, QString patientId, QString organizationId,
           ClinicalWorkspaceBindingPtr binding, std::function<bool()> isCurrent);
    ~SessionPatientCareTeamGateway() override;
    SessionPatientCareTeamGateway(const SessionPatientCareTeamGateway &) = delete;
    SessionPatientCareTeamGateway &operator=(const SessionPatientCareTeamGateway &) = delete;

    QCoro::Task<PatientCareTeamTabPresentation> loadPresentation() override;
    QCoro::Task<PatientCareTeamInvitationPage>
    loadInvitationPage(PatientCareTeamInvitationDirection direction, std::optional<QString> cursor) override;
    QCoro::Task<PatientCareTeamReceivedInvitation>
    loadReceivedDetail(PatientCareTeamVersionedId invitation) override;
    QCoro::Task<QList<PatientCareTeamClinicianSearchResult>> searchClinicians(QString query) override;
    QCoro::Task<> startMembership() override;
    QCoro::Task<> invite(PatientCareTeamInviteRequest request) override;
    QCoro::Task<> cancel(PatientCareTeamInvitationRequest request) override;
    QCoro::Task<> accept(PatientCareTeamInvitationDecisionRequest request) override;
    QCoro::Task<> decline(PatientCareTeamInvitationDecisionRequest request) override;
    QCoro::Task<> leave(PatientCareTeamLeaveRequest request) override;
    QCoro::Task<> rejoin(PatientCareTeamRejoinRequest request) override;
    QCoro::Task<> withdrawPractice(PatientCareTeamWithdrawPracticeRequest request) override;

    // Not closed; the creator's test holds; no identity transition running;
    // the captured identity still signed in; the published clinical binding
    // of the same owner; and that owner the signed-in user.
    bool isCurrent() const override;
    void close() override;

    bool isClosed() const { return m_closed; }
    const QString &patientId() const { return m_patientId; }
    const QString &organizationId() const { return m_organizationId; }
    // Requests whose client, or abort trigger, has not been let go yet.
    std::size_t runningClientCount() const { return m_clients.size(); }
    std::size_t pendingTriggerCount() const { return m_triggers.size(); }

private:
    struct Call;
    template<typename T>
    using Decoder = std::function<T(const nlohmann::ordered_json &document)>;

    SessionPatientCareTeamGateway(ProviderContainer &container, const QUrl &origin, QString patientId,
                                  QString organizationId, ClinicalWorkspaceBindingPtr binding,
                                  std::function<bool()> isCurrent);

    void assertCurrent() const;
    // One operation: the guarded request, then the mapping of its outcome.
    template<typename T>
    QCoro::Task<T> perform(Call call, Decoder<T> decode);
    template<typename T>
    QCoro::Task<T> request(Call call, Decoder<T> decode);
    // One attempt of the guard: the request on the call's client, the
    // status rules, then the decoder.
    template<typename T>
    static QCoro::Task<T> attempt(std::shared_ptr<SessionPatientCareTeamGateway> self,
                                  AuthorizedAttempt authorized, ApiRequest request, Decoder<T> decode);
    QCoro::Task<> mutate(QString segment, QString action, nlohmann::ordered_json body,
                         bool recipientEnvelope);

    ProviderContainer *m_container;
    std::shared_ptr<IdentityRegistry> m_identity;
    QUrl m_origin;
    QString m_patientId;
    QString m_organizationId;
    ClinicalWorkspaceBindingPtr m_binding;
    std::function<bool()> m_callerIsCurrent;
    AuthIdentityBinding m_identityBinding;
    std::set<HttpClientPtr> m_clients;
    PendingAbortTrigger::Set m_triggers;
    bool m_closed = false;
};

// A new gateway on every call (by default a SessionPatientCareTeamGateway)
// from the caller's container, the API origin, the chart's patient and
// organisation ids, the binding the caller captured and the caller's own
// currency test; the caller owns it and closes it.
using PatientCareTeamGatewayFactory = std::function<std::shared_ptr<PatientCareTeamGateway>(
    ProviderContainer &container, QUrl origin, QString patientId, QString organizationId,
    ClinicalWorkspaceBindingPtr binding, std::function<bool()> isCurrent)>;
extern const Provider<PatientCareTeamGatewayFactory> patientCareTeamGatewayFactoryProvider;

} // namespace np
