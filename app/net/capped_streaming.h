#pragma once

#include "app/net/http_request.h"

#include <QString>

#include <chrono>
#include <functional>

namespace np {

// How a session-bound gateway reads an answer as it arrives: the head within
// `timeout`, then a body that may take its time as long as no quiet spell
// from the head or from the last piece reaches `timeout`. A length announced
// beyond `cap` is refused before any of the body is read, and a body that
// grows past it as soon as it does (FormatException `tooLarge`). Before each
// piece is kept, `beforeChunk` may end the read by raising (the gateway's
// own currency test).
HttpStreaming cappedStreaming(qint64 cap, std::chrono::milliseconds timeout,
                              std::function<void()> beforeChunk, QString tooLarge);

} // namespace np
