#pragma once

namespace np {

// Makes sure the shared QML module is linked into whoever uses it.
void ensureUiModuleLinked();

} // namespace np
