/*
 * Defines the storage interface's constructor and virtual destructor out of line.
 */
#include "app/ambient/ambient_protected_journal_storage.h"

namespace np {

AmbientProtectedJournalStorage::AmbientProtectedJournalStorage() = default;

AmbientProtectedJournalStorage::~AmbientProtectedJournalStorage() = default;

} // namespace np
