#include "platform/preference_store.h"

namespace np {

PreferenceStore::~PreferenceStore() = default;

} // namespace np
