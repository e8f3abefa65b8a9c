#pragma once

namespace np {

// The two brightnesses every theme comes in.
enum class Brightness { Light, Dark };

} // namespace np
