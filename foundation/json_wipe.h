#pragma once

#include <nlohmann/json.hpp>

namespace np {

// Overwrites every string of a decoded document (the Base64 of an exported
// file) where it lies, before the document is let go.
void wipeJsonStrings(nlohmann::ordered_json &document);

} // namespace np
