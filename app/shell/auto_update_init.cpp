#include "app/shell/auto_update_init.h"

#include "app/account/client_config_service.h"

namespace np {

namespace {

QCoro::Task<void> resolveFeedAtLaunch()
{
    // Start-up must go on whatever the backend does: an unreachable server
    // only means no server-given feed for this run.
    try {
        co_await ClientConfigService::resolveUpdateFeed();
    } catch (...) {
    }
}

} // namespace

const Provider<AutoUpdateInit> autoUpdateInitProvider([](Ref &) {
    return AutoUpdateInit(resolveFeedAtLaunch);
});

} // namespace np
