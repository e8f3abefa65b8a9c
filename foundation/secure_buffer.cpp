/*
 * Wipes heap bytes with OPENSSL_cleanse, which the compiler may not drop as a dead store, before
 * they are freed; an empty buffer is a null pointer with size 0.
 */
#include "foundation/secure_buffer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <stdexcept>

namespace np {

SecureBuffer::SecureBuffer(qsizetype size)
{
    if (size < 0)
        throw std::invalid_argument("negative buffer size");
    if (size > 0)
        m_data.reset(new unsigned char[size_t(size)]());
    m_size = size;
}

SecureBuffer SecureBuffer::copyOf(QByteArrayView bytes)
{
    SecureBuffer buffer(bytes.size());
    // An empty buffer has no allocation, and memcpy must not get a null pointer even for zero
    // bytes.
    if (!bytes.isEmpty())
        std::memcpy(buffer.data(), bytes.data(), size_t(bytes.size()));
    return buffer;
}

SecureBuffer::SecureBuffer(SecureBuffer &&other) noexcept
    : m_data(std::move(other.m_data))
    , m_size(other.m_size)
{
    other.m_size = 0;
}

SecureBuffer &SecureBuffer::operator=(SecureBuffer &&other) noexcept
{
    if (this != &other) {
        // Wiped first, because assigning the unique_ptr alone would free the old bytes with their
        // contents intact.
        clear();
        m_data = std::move(other.m_data);
        m_size = other.m_size;
        other.m_size = 0;
    }
    return *this;
}

SecureBuffer::~SecureBuffer()
{
    clear();
}

void SecureBuffer::clear()
{
    if (m_data)
        OPENSSL_cleanse(m_data.get(), size_t(m_size));
    m_data.reset();
    m_size = 0;
}

bool SecureBuffer::constantTimeEquals(QByteArrayView other) const
{
    if (other.size() != m_size)
        return false;
    if (m_size == 0)
        return true;
    return CRYPTO_memcmp(m_data.get(), other.data(), size_t(m_size)) == 0;
}

void wipeBytes(QByteArray &bytes)
{
    // constData() does not detach; data() on shared bytes would wipe a fresh copy and leave the
    // original readable.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(const_cast<char *>(bytes.constData()), size_t(bytes.size()));
}

} // namespace np
