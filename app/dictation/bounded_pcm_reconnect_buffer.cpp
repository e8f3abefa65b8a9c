/*
 * Keeps recent dictated audio in a bounded queue so that a new stream can be fed again, and zeroes
 * each copy before its memory is freed. A caller makes room first and then adds, because add()
 * refuses a chunk that does not fit instead of trimming. Audio leaves at the front through
 * dropFront(), either to make room or because it was acknowledged. The counter of trimmed bytes
 * links the two, so that audio already trimmed is not dropped a second time when its
 * acknowledgement arrives.
 */
#include "app/dictation/bounded_pcm_reconnect_buffer.h"

#include "foundation/secure_buffer.h"

#include <algorithm>
#include <utility>

namespace np {

PcmCopy::PcmCopy(QByteArrayView bytes, std::shared_ptr<const PcmReleaseObserver> observer)
    : m_bytes(bytes.toByteArray())
    , m_observer(std::move(observer))
{
}

// Exchanging leaves the source with null bytes, so its destructor finds nothing to release and the
// audio is wiped once, by its new owner.
PcmCopy::PcmCopy(PcmCopy &&other) noexcept
    : m_bytes(std::exchange(other.m_bytes, {}))
    , m_observer(std::move(other.m_observer))
{
}

PcmCopy &PcmCopy::operator=(PcmCopy &&other) noexcept
{
    // Without this check a self-move would wipe the very bytes it is meant to keep.
    if (this != &other) {
        release();
        m_bytes = std::exchange(other.m_bytes, {});
        m_observer = std::move(other.m_observer);
    }
    return *this;
}

PcmCopy::~PcmCopy()
{
    release();
}

void PcmCopy::release()
{
    // Null marks a copy that was never filled, was moved from or is already released, which makes
    // a second release() harmless.
    if (m_bytes.isNull())
        return;
    wipeBytes(m_bytes);
    if (m_observer != nullptr && *m_observer) {
        try {
            (*m_observer)(QByteArrayView(m_bytes));
        } catch (...) {
            // Only a test listens here; releasing must go on regardless.
        }
    }
    m_bytes = QByteArray();
}

BoundedPcmReconnectBuffer::BoundedPcmReconnectBuffer(std::shared_ptr<const PcmReleaseObserver> observer)
    : m_observer(std::move(observer))
{
}

BoundedPcmReconnectBuffer::~BoundedPcmReconnectBuffer()
{
    clear();
}

bool BoundedPcmReconnectBuffer::makeRoomFor(qint64 n)
{
    if (n < 0 || n > maxBytes)
        return false;
    // With 950,000 bytes held and n = 20,000, the oldest 10,000 bytes go and are added to the
    // trimmed count.
    if (m_bufferedBytes + n > maxBytes)
        m_trimmedSinceReplay += dropFront(m_bufferedBytes + n - maxBytes);
    return true;
}

std::chrono::microseconds BoundedPcmReconnectBuffer::add(QByteArrayView chunk)
{
    if (chunk.isEmpty())
        return std::chrono::microseconds(0);
    // With 950,000 bytes held, a 20,000 byte chunk is refused and the result is 30,312,500
    // microseconds, the length of 970,000 bytes.
    if (m_bufferedBytes + chunk.size() > maxBytes)
        return durationForBytes(m_bufferedBytes + chunk.size());
    m_chunks.push_back(Chunk{m_nextSequence++, PcmCopy(chunk, m_observer)});
    m_bufferedBytes += chunk.size();
    return std::chrono::microseconds(0);
}

PcmCopy BoundedPcmReconnectBuffer::latest() const
{
    if (m_chunks.empty())
        return {};
    return PcmCopy(QByteArrayView(m_chunks.back().bytes.bytes()), m_observer);
}

std::vector<PcmCopy> BoundedPcmReconnectBuffer::snapshot() const
{
    std::vector<PcmCopy> copies;
    copies.reserve(m_chunks.size());
    for (const Chunk &chunk : m_chunks)
        copies.emplace_back(QByteArrayView(chunk.bytes.bytes()), m_observer);
    return copies;
}

std::optional<PcmCopy> BoundedPcmReconnectBuffer::copyFrom(quint64 &cursor) const
{
    // Sequences rise from front to back, so the first one at or after the
    // cursor is the one to send next.
    const auto next = std::find_if(m_chunks.begin(), m_chunks.end(),
                                   [cursor](const Chunk &chunk) { return chunk.sequence >= cursor; });
    if (next == m_chunks.end())
        return std::nullopt;
    // Sequences are not reused, even after clear(), so a cursor stays valid while chunks are
    // trimmed: cursor 5 with a front chunk of sequence 8 yields that chunk and becomes 9.
    cursor = next->sequence + 1;
    return PcmCopy(QByteArrayView(next->bytes.bytes()), m_observer);
}

void BoundedPcmReconnectBuffer::beginReplayTimeline()
{
    m_trimmedSinceReplay = 0;
}

void BoundedPcmReconnectBuffer::acknowledgeBytes(qint64 n)
{
    n = std::max<qint64>(n, 0);
    // If 10,000 bytes were trimmed and 25,000 are acknowledged, the first 10,000 settle the
    // trimmed count and only 15,000 leave the queue.
    const qint64 alreadyDropped = std::min(n, m_trimmedSinceReplay);
    m_trimmedSinceReplay -= alreadyDropped;
    dropFront(n - alreadyDropped);
}

void BoundedPcmReconnectBuffer::clear()
{
    // Released one by one from the front, so an observer never sees a
    // half-emptied queue.
    while (!m_chunks.empty()) {
        m_chunks.front().bytes.release();
        m_chunks.pop_front();
    }
    m_bufferedBytes = 0;
    m_trimmedSinceReplay = 0;
}

std::chrono::microseconds BoundedPcmReconnectBuffer::durationForBytes(qint64 bytes)
{
    return std::chrono::microseconds(bytes * 1'000'000 / bytesPerSecond);
}

qint64 BoundedPcmReconnectBuffer::bytesForDuration(std::chrono::microseconds duration)
{
    return duration.count() * bytesPerSecond / 1'000'000;
}

std::chrono::microseconds BoundedPcmReconnectBuffer::bufferedDuration() const
{
    return durationForBytes(m_bufferedBytes);
}

qint64 BoundedPcmReconnectBuffer::dropFront(qint64 count)
{
    qint64 remaining = std::clamp<qint64>(count, 0, m_bufferedBytes);
    const qint64 dropped = remaining;
    while (remaining > 0 && !m_chunks.empty()) {
        Chunk &front = m_chunks.front();
        const qint64 size = front.bytes.size();
        if (size <= remaining) {
            front.bytes.release();
            m_chunks.pop_front();
            remaining -= size;
            m_bufferedBytes -= size;
            continue;
        }
        // The acknowledged part ends inside this chunk, so only its tail is kept, under the same
        // sequence. Dropping 5,000 bytes from two chunks of 3,200 removes the first and leaves
        // 1,400 bytes of the second.
        PcmCopy rest(QByteArrayView(front.bytes.bytes()).sliced(remaining), m_observer);
        front.bytes = std::move(rest); // the move releases (zeroes) the old chunk
        m_bufferedBytes -= remaining;
        remaining = 0;
    }
    return dropped;
}

} // namespace np
