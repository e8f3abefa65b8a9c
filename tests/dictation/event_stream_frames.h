#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace np::test {

// A frame written field by field from the event-stream byte layout, with
// checksums from an independent CRC-32, so the codec is checked against the
// format rather than against itself. Any field can be set to a wrong value.
struct RawEventHeader {
    RawEventHeader(QByteArray name, QByteArray value)
        : name(std::move(name))
        , value(std::move(value))
    {
    }

    QByteArray name;
    QByteArray value;
    quint8 type = 7;
    std::optional<int> nameLength;  // the length byte, when it should lie
    std::optional<int> valueLength; // the two length bytes, likewise
};

struct RawEventFrame {
    RawEventFrame(QList<RawEventHeader> headers, QByteArray payload)
        : headers(std::move(headers))
        , payload(std::move(payload))
    {
    }

    QList<RawEventHeader> headers;
    QByteArray payload;
    std::optional<quint32> totalLength;
    std::optional<quint32> headersLength;
    std::optional<quint32> preludeCrc;
    std::optional<quint32> messageCrc;

    QByteArray bytes() const;
};

// The three headers of an audio event, in the order the codec writes them.
QList<RawEventHeader> audioEventHeaders();
// A transcript event as the service sends it, around `json`.
QByteArray transcriptFrame(const QByteArray &json);

quint32 referenceCrc32(const QByteArray &bytes);

} // namespace np::test
