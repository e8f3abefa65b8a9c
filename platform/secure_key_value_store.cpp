#include "platform/secure_key_value_store.h"

namespace np {

SecureKeyValueStore::~SecureKeyValueStore() = default;

} // namespace np
