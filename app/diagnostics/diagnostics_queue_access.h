#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace np {

// What recording needs from the diagnostics queue, which owns the documents,
// their store and their delivery.
class DiagnosticsQueueAccess {
public:
    virtual ~DiagnosticsQueueAccess();

    // Oldest first. Recording appends to it or counts an entry again.
    virtual std::vector<nlohmann::ordered_json> &documents() = 0;
    // The event id of the document being sent right now, which must not change under the sender.
    virtual std::optional<QString> deliveringEventId() const = 0;
    // Bounds the queue after a change.
    virtual void trim() = 0;
    // Mirrors the queue into its store; true when the write reached it.
    virtual QCoro::Task<bool> write() = 0;
    // Starts a delivery run without waiting for it.
    virtual void startFlush() = 0;
};

} // namespace np
