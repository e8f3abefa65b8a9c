#pragma once

#include <QString>

namespace np {

// The notice of the share dialog: what the recipient's copy may hold and
// how long its link lives.
QString transientShareNotice(bool permitsPhi);

} // namespace np
