#pragma once

#include <QUrl>

namespace np {

// The navigation drawer's content, for the shell to hand to the shared page
// scaffold (setQmlAppDrawerContent).
QUrl appDrawerContentUrl();

} // namespace np
