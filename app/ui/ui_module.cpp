#include "app/ui/ui_module.h"

namespace np {

void ensureUiModuleLinked() {}

} // namespace np
