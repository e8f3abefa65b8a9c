#pragma once

#include "foundation/provider_subscription.h"

#include <QString>

#include <functional>

namespace np {

class ProviderContainer;

// Whether the problem review screens may work: the pilot flag must be on and
// the role a clinical one. Followed for as long as it is held; `changed`
// runs after either moves. A screen creates its controller only while both
// hold, so nothing is asked of the backend otherwise.
class ProblemReviewPilotGate {
public:
    enum class Verdict { pilotDisabled, accessRestricted, open };

    ProblemReviewPilotGate() = default;
    void follow(ProviderContainer &container, std::function<void()> changed);
    void release();

    Verdict verdict() const;
    // "pilotDisabled", "accessRestricted" or "open", for QML.
    QString name() const;

private:
    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_flag;
    ProviderSubscription m_role;
};

} // namespace np
