#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace np {

// The one buffer an answer's body is collected in. Sized from an announced
// length (up to the cap), so nothing received is copied again. A sensitive
// body (an exported note) leaves no copy behind: when the buffer must grow,
// the bytes it lets go of are zeroed, and so are the bytes it holds when it
// is discarded or destroyed without being taken.
class HttpBodyBuffer {
public:
    HttpBodyBuffer(qint64 cap, bool sensitive);
    ~HttpBodyBuffer();
    HttpBodyBuffer(const HttpBodyBuffer &) = delete;
    HttpBodyBuffer &operator=(const HttpBodyBuffer &) = delete;

    // The answer announced this many bytes.
    void expect(qint64 announced);
    void keep(QByteArrayView chunk);
    // Zeroed first when sensitive.
    void discard();
    // The body, for the caller to own (and to zero, when sensitive).
    QByteArray take();

    qsizetype size() const { return m_bytes.size(); }
    const QByteArray &bytes() const { return m_bytes; }
    bool isSensitive() const { return m_sensitive; }

private:
    QByteArray m_bytes;
    qint64 m_cap;
    bool m_sensitive;
};

} // namespace np
