#include "app/shell/deep_link_listener_start.h"

namespace np {

const Provider<DeepLinkListenerStart> deepLinkListenerStartProvider([](Ref &) {
    return DeepLinkListenerStart([] {});
});

} // namespace np
