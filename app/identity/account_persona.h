#pragma once

namespace np {

// The mode the server session is bound to ("account mode" in every text the
// user sees). The order is the index every display mapping uses.
enum class AccountPersona { pending, hcp, patient, admin };

} // namespace np
