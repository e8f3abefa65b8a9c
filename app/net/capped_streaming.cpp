/*
 * Builds callbacks that hold an answer to one size cap twice: against the length it announces,
 * then against the bytes that really arrive.
 */
#include "app/net/capped_streaming.h"

#include "foundation/format_exception.h"

#include <utility>

namespace np {

HttpStreaming cappedStreaming(qint64 cap, std::chrono::milliseconds timeout,
                              std::function<void()> beforeChunk, QString tooLarge)
{
    HttpStreaming streaming;
    streaming.headTimeout = timeout;
    streaming.idleTimeout = timeout;
    streaming.onHead = [cap, tooLarge](const HttpResponseHead &head) {
        bool known = false;
        // A missing or unparsable length leaves `known` false, so only the running count in
        // onChunk limits such a body.
        const qint64 length = head.headers.value("content-length").toLongLong(&known);
        if (known && length > cap)
            throw FormatException(tooLarge);
    };
    streaming.onChunk = [cap, tooLarge, beforeChunk = std::move(beforeChunk)](QByteArrayView chunk,
                                                                              qint64 kept) {
        if (beforeChunk)
            beforeChunk();
        // With a cap of 10 and 8 bytes kept, a piece of 2 passes and a piece of 3 throws.
        if (kept + chunk.size() > cap)
            throw FormatException(tooLarge);
    };
    return streaming;
}

} // namespace np
