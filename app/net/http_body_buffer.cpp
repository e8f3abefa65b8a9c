/*
 * Collects a body piece by piece: expect reserves room, keep appends, and take or discard empties
 * the buffer. The cap bounds only the reservation; keep accepts whatever it is given, so the
 * caller must compare size() with its limit.
 */
#include "app/net/http_body_buffer.h"

#include "foundation/secure_buffer.h"

#include <algorithm>
#include <utility>

namespace np {

HttpBodyBuffer::HttpBodyBuffer(qint64 cap, bool sensitive)
    : m_cap(std::max<qint64>(0, cap))
    , m_sensitive(sensitive)
{
}

HttpBodyBuffer::~HttpBodyBuffer()
{
    discard();
}

void HttpBodyBuffer::expect(qint64 announced)
{
    // With a cap of 100, an announced 500 reserves only 100, so a header alone cannot claim more
    // memory.
    if (m_bytes.isEmpty() && announced > m_bytes.capacity())
        m_bytes.reserve(qsizetype(std::min(announced, m_cap)));
}

void HttpBodyBuffer::keep(QByteArrayView chunk)
{
    const qsizetype needed = m_bytes.size() + chunk.size();
    if (m_sensitive && needed > m_bytes.capacity()) {
        QByteArray grown;
        // Growing by hand stops QByteArray from freeing the old block unwiped. From a full 100
        // bytes, a piece of 10 reserves 200 and a piece of 150 reserves 250.
        grown.reserve(std::max(needed, 2 * m_bytes.capacity()));
        grown.append(QByteArrayView(m_bytes));
        discard();
        m_bytes = std::move(grown);
    }
    m_bytes.append(chunk);
}

void HttpBodyBuffer::discard()
{
    if (m_sensitive)
        wipeBytes(m_bytes);
    m_bytes.clear();
}

QByteArray HttpBodyBuffer::take()
{
    return std::exchange(m_bytes, QByteArray());
}

} // namespace np
