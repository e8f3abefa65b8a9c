#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>

namespace np {

class ProviderContainer;

// The session-bound client of one lookup in a patient's notes workspace. Its
// owner closes it as soon as the lookup is over; a closed gateway, or one
// whose binding or caller moved on, is no longer current.
class PatientNotesWorkspaceGateway {
public:
    virtual ~PatientNotesWorkspaceGateway() = default;

    virtual bool isCurrent() const = 0;
    virtual void close() = 0;
};

// The gateway on the session's authorised client: current while open, while
// the published binding has the same owner as the one it was made for, and
// while the caller's own test holds.
class SessionPatientNotesWorkspaceGateway : public PatientNotesWorkspaceGateway {
public:
    SessionPatientNotesWorkspaceGateway(QUrl origin, ClinicalWorkspaceBindingPtr binding,
                                        std::function<bool()> isCurrent);

    const QUrl &origin() const { return m_origin; }
    bool isCurrent() const override;
    void close() override;
    bool isClosed() const { return m_closed; }

private:
    QUrl m_origin;
    ClinicalWorkspaceBindingPtr m_binding;
    std::function<bool()> m_isCurrent;
    bool m_closed = false;
};

// The API origin, parsed from the configured base URL; a FormatException when
// that is not an absolute URL.
using PatientNotesWorkspaceBaseUri = std::function<QCoro::Task<QUrl>()>;
extern const Provider<PatientNotesWorkspaceBaseUri> patientNotesWorkspaceBaseUriProvider;

// A new gateway on every call; the caller owns it and closes it.
using PatientNotesWorkspaceGatewayFactory = std::function<std::shared_ptr<PatientNotesWorkspaceGateway>(
    ProviderContainer &container, QUrl origin, ClinicalWorkspaceBindingPtr binding,
    std::function<bool()> isCurrent)>;
extern const Provider<PatientNotesWorkspaceGatewayFactory> patientNotesWorkspaceGatewayFactoryProvider;

} // namespace np
