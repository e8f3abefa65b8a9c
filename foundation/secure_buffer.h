#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <memory>

namespace np {

// Bytes that must not outlive their use: keys, decrypted recordings and exports.
// The memory is wiped when the buffer is destroyed or replaced. Move-only, so a
// secret is never silently duplicated; there is deliberately no conversion to
// QString, and a copy into a QByteArray has to be spelled out with view().
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(qsizetype size); // zero-filled
    static SecureBuffer copyOf(QByteArrayView bytes);

    SecureBuffer(SecureBuffer &&other) noexcept;
    SecureBuffer &operator=(SecureBuffer &&other) noexcept;
    SecureBuffer(const SecureBuffer &) = delete;
    SecureBuffer &operator=(const SecureBuffer &) = delete;
    ~SecureBuffer();

    unsigned char *data() { return m_data.get(); }
    const unsigned char *data() const { return m_data.get(); }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QByteArrayView view() const { return QByteArrayView(m_data.get(), m_size); }

    // Wipes the bytes and leaves an empty buffer.
    void clear();

    // Constant-time comparison, for tags and keys.
    bool constantTimeEquals(QByteArrayView other) const;

private:
    std::unique_ptr<unsigned char[]> m_data;
    qsizetype m_size = 0;
};

// Overwrites the bytes with zeros where they lie, without detaching: every
// copy that shares them sees the zeros too. The size stays.
void wipeBytes(QByteArray &bytes);

} // namespace np
