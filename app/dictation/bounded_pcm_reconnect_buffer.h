#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace np {

// Sees every copy of dictated audio at the moment it is let go: already
// overwritten with zeros, not yet freed. Tests hook in here to prove that no
// released copy still holds speech.
using PcmReleaseObserver = std::function<void(QByteArrayView released)>;

// One copy of dictated audio that is overwritten with zeros when it is let go:
// by release(), or at the latest when it is destroyed. Move-only, so speech is
// never duplicated by accident.
class PcmCopy {
public:
    PcmCopy() = default;
    PcmCopy(QByteArrayView bytes, std::shared_ptr<const PcmReleaseObserver> observer);
    PcmCopy(PcmCopy &&other) noexcept;
    PcmCopy &operator=(PcmCopy &&other) noexcept;
    PcmCopy(const PcmCopy &) = delete;
    PcmCopy &operator=(const PcmCopy &) = delete;
    ~PcmCopy();

    // Shares the bytes: whoever receives them must be done with them (or have
    // copied them) when this copy is released, as the bytes are zeroed in place.
    const QByteArray &bytes() const { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }
    bool isEmpty() const { return m_bytes.isEmpty(); }

    void release();

private:
    QByteArray m_bytes;
    std::shared_ptr<const PcmReleaseObserver> m_observer;
};

// The dictated audio that the speech service has not finalised yet, so a new
// stream window can be fed again from the oldest unacknowledged byte. Holds at
// most 30 seconds; older audio gives way at the front.
class BoundedPcmReconnectBuffer {
public:
    static constexpr qint64 maxBytes = 960'000;
    static constexpr qint64 bytesPerSecond = 32'000;

    explicit BoundedPcmReconnectBuffer(std::shared_ptr<const PcmReleaseObserver> observer = {});
    ~BoundedPcmReconnectBuffer();
    BoundedPcmReconnectBuffer(const BoundedPcmReconnectBuffer &) = delete;
    BoundedPcmReconnectBuffer &operator=(const BoundedPcmReconnectBuffer &) = delete;

    // False for a negative count or one above maxBytes; otherwise drops from
    // the front what must go for n more bytes to fit (counted as trimmed).
    bool makeRoomFor(qint64 n);
    // Appends a copy. Zero when it fit (or was empty); otherwise nothing is
    // added and the result is the duration that would have been held.
    std::chrono::microseconds add(QByteArrayView chunk);
    // A copy of the newest chunk; empty when nothing is held.
    PcmCopy latest() const;
    // Copies of every chunk, oldest first.
    std::vector<PcmCopy> snapshot() const;
    // A copy of the oldest chunk at or after `cursor`, which then moves past
    // it; none when no such chunk is held. Lets a replay copy one chunk at a
    // time, so it never holds the whole buffer twice.
    std::optional<PcmCopy> copyFrom(quint64 &cursor) const;
    void beginReplayTimeline();
    // Drops n finalised bytes, less what was trimmed since the replay
    // timeline began (that audio is gone already).
    void acknowledgeBytes(qint64 n);
    void clear();

    static std::chrono::microseconds durationForBytes(qint64 bytes);
    static qint64 bytesForDuration(std::chrono::microseconds duration);
    std::chrono::microseconds bufferedDuration() const;

    qint64 bufferedBytes() const { return m_bufferedBytes; }
    qint64 trimmedSinceReplay() const { return m_trimmedSinceReplay; }
    std::size_t chunkCount() const { return m_chunks.size(); }

private:
    struct Chunk {
        quint64 sequence;
        PcmCopy bytes;
    };

    qint64 dropFront(qint64 count);

    std::shared_ptr<const PcmReleaseObserver> m_observer;
    std::deque<Chunk> m_chunks;
    qint64 m_bufferedBytes = 0;
    qint64 m_trimmedSinceReplay = 0;
    quint64 m_nextSequence = 0;
};

} // namespace np
