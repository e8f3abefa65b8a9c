#pragma once

#include "foundation/one_shot.h"

#include <QCoro/QCoroTask>

namespace np {

// The stop button of one export or exchange request. The request layer
// registers `trigger()` as the abort trigger of its transfer, so cancelling
// ends the transfer at once instead of after its time-out. Copies share one
// completion; cancelling completes it once, later calls do nothing.
class CanonicalExportCancellation {
public:
    CanonicalExportCancellation() = default;

    bool isCancelled() const { return m_completer.isComplete(); }
    void cancel();

    // Completes when the request is cancelled; waiters resume inside cancel().
    QCoro::Task<void> cancelled() const { return m_completer.wait(); }
    const OneShot &trigger() const { return m_completer; }

private:
    OneShot m_completer;
};

} // namespace np
