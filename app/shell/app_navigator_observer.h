#pragma once

#include "app/ui/navigator_observer.h"

#include <QString>

#include <memory>

namespace np {

class ProviderContainer;

// The settings name of the idle warning dialog. Showing and closing it is
// not user activity, so it must not keep the session alive.
inline constexpr const char *kIdleWarningDialogRouteName = "idle-warning-dialog";

// Feeds the session's idle clock from navigation and writes one debug line
// per change. The container must outlive the observer.
class AppNavigatorObserver : public NavigatorObserver {
public:
    explicit AppNavigatorObserver(ProviderContainer &container);
    ~AppNavigatorObserver() override;

    void didPush(const Route &route, const Route *previous) override;
    void didPop(const Route &route, const Route *previous) override;
    void didReplace(const Route &newRoute, const Route &oldRoute) override;
    void didRemove(const Route &route, const Route *previous) override;

private:
    void markActivity(const Route &route);

    ProviderContainer &m_container;
    // Pending recordings check it, so none runs after the observer is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace np
