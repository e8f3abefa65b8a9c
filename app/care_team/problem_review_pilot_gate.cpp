/*
 * Decides whether the review screens are open from two watched providers, the pilot flag and the
 * clinician role. verdict() reads both afresh on each call, so follow() has to run first; after
 * release() the answer is pilotDisabled again.
 */
#include "app/care_team/problem_review_pilot_gate.h"

#include "app/account/feature_switch_notifier.h"
#include "app/care_team/problem_review_queue_controllers.h"
#include "foundation/provider_container.h"

namespace np {

void ProblemReviewPilotGate::follow(ProviderContainer &container, std::function<void()> changed)
{
    m_container = &container;
    m_flag = container.watch(problemReviewQueueFrontendPilotEnabledProvider, changed);
    // The callback is moved only here, after the flag's watch took its copy; in the other order
    // the flag would be given an empty function.
    m_role = container.watch(problemReviewQueueClinicianRoleProvider, std::move(changed));
}

void ProblemReviewPilotGate::release()
{
    m_flag.close();
    m_role.close();
    m_container = nullptr;
}

ProblemReviewPilotGate::Verdict ProblemReviewPilotGate::verdict() const
{
    // Without a container (a page built outside the application) nothing is
    // known, and the pilot stays shut.
    if (m_container == nullptr || !m_container->read(problemReviewQueueFrontendPilotEnabledProvider)->state())
        return Verdict::pilotDisabled;
    // The role is asked second, so with the flag off even a wrong role reports pilotDisabled.
    if (!m_container->read(problemReviewQueueClinicianRoleProvider)->state())
        return Verdict::accessRestricted;
    return Verdict::open;
}

QString ProblemReviewPilotGate::name() const
{
    switch (verdict()) {
    case Verdict::pilotDisabled:
        return QStringLiteral("pilotDisabled");
    case Verdict::accessRestricted:
        return QStringLiteral("accessRestricted");
    case Verdict::open:
        break;
    }
    return QStringLiteral("open");
}

} // namespace np
