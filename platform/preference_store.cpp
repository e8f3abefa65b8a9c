#include "platform/preference_store.h"

#include <utility>

namespace np {

PreferenceStore::~PreferenceStore() = default;

PreferenceBatch::PreferenceBatch(PreferenceStore &store)
    : m_store(&store)
{
    m_store->beginBatch();
}

PreferenceBatch::~PreferenceBatch()
{
    if (m_store == nullptr)
        return;
    try {
        m_store->endBatch();
    } catch (...) {
        // Already unwinding or closing: the store reports at its next change.
    }
}

void PreferenceBatch::commit()
{
    PreferenceStore *store = std::exchange(m_store, nullptr);
    if (store != nullptr)
        store->endBatch();
}

} // namespace np
