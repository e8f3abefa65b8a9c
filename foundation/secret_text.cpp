#include "foundation/secret_text.h"

#include "foundation/secure_buffer.h"

#include <QStringEncoder>

#include <mutex>
#include <unordered_set>

namespace np {
namespace {

// Every buffer alive, for the test hook. Cheap enough to keep in every
// build: one insertion when a token is taken in, one removal when it goes.
struct LiveBuffers {
    std::mutex mutex;
    std::unordered_set<const SecureBuffer *> buffers;
};

LiveBuffers &liveBuffers()
{
    static LiveBuffers live;
    return live;
}

// Encoded straight into wiped memory: a QByteArray from toUtf8() would be
// freed with the token still in it.
SecureBuffer encodeUtf8(const QString &text)
{
    QStringEncoder encoder(QStringEncoder::Utf8);
    SecureBuffer scratch(encoder.requiredSpace(text.size()));
    char *const begin = reinterpret_cast<char *>(scratch.data());
    const char *const end = encoder.appendToBuffer(begin, text);
    return SecureBuffer::copyOf(QByteArrayView(begin, end - begin));
}

} // namespace

struct SecretText::Shared {
    explicit Shared(SecureBuffer buffer)
        : bytes(std::move(buffer))
    {
        auto &live = liveBuffers();
        const std::lock_guard lock(live.mutex);
        live.buffers.insert(&bytes);
    }

    // Unlisted first; the buffer then wipes itself.
    ~Shared()
    {
        auto &live = liveBuffers();
        const std::lock_guard lock(live.mutex);
        live.buffers.erase(&bytes);
    }

    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    const SecureBuffer bytes;
};

SecretText::SecretText(const QString &text)
{
    if (!text.isEmpty())
        m_shared = std::make_shared<const Shared>(encodeUtf8(text));
}

SecretText SecretText::fromUtf8(QByteArrayView bytes)
{
    SecretText secret;
    if (!bytes.isEmpty())
        secret.m_shared = std::make_shared<const Shared>(SecureBuffer::copyOf(bytes));
    return secret;
}

QByteArrayView SecretText::utf8() const
{
    return m_shared ? m_shared->bytes.view() : QByteArrayView();
}

QString SecretText::reveal() const
{
    return QString::fromUtf8(utf8());
}

bool SecretText::operator==(const SecretText &other) const
{
    if (m_shared == other.m_shared)
        return true;
    if (!m_shared || !other.m_shared)
        return false;
    return m_shared->bytes.constantTimeEquals(other.utf8());
}

void SecretText::visitLiveForTesting(const std::function<void(QByteArrayView utf8)> &visit)
{
    auto &live = liveBuffers();
    const std::lock_guard lock(live.mutex);
    for (const SecureBuffer *buffer : live.buffers)
        visit(buffer->view());
}

} // namespace np
