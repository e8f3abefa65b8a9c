#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace np::test {

// The speech contract's own reading and writing of event-stream frames (string
// headers only), independent of the application's codec, so the two check
// each other.
using EventStreamHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct EventStreamFrame {
    EventStreamHeaders headers;
    QByteArray payload;

    QByteArray header(const QByteArray &name) const;
};

quint32 eventStreamCrc32(const QByteArray &bytes);
QByteArray encodeEventStreamFrame(const EventStreamHeaders &headers, const QByteArray &payload);
// None when the frame is malformed or a checksum does not match.
std::optional<EventStreamFrame> decodeEventStreamFrame(const QByteArray &frame);

} // namespace np::test
