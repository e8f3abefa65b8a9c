#pragma once

#include "foundation/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace np {

// Where the recovery journal keeps its one document. Every journal working
// on the same storage object runs its operations on that object's chain,
// one after another, so a read-modify-write of the document never
// interleaves with another.
class AmbientProtectedJournalStorage {
public:
    AmbientProtectedJournalStorage();
    virtual ~AmbientProtectedJournalStorage();
    AmbientProtectedJournalStorage(const AmbientProtectedJournalStorage &) = delete;
    AmbientProtectedJournalStorage &operator=(const AmbientProtectedJournalStorage &) = delete;

    // The stored text, or none when nothing is stored.
    virtual QCoro::Task<std::optional<QString>> readText() = 0;
    virtual QCoro::Task<> writeText(QString text) = 0;
    // Removes the stored text; clearing an empty storage succeeds.
    virtual QCoro::Task<> clear() = 0;

    SerialQueue &chain() { return m_chain; }

private:
    SerialQueue m_chain;
};

} // namespace np
