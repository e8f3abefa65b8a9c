/*
 * Draws from the system generator in blocks of up to 256 bytes through a stack array that is wiped
 * afterwards, and both allocating functions fill their result this way.
 */
#include "foundation/secure_random.h"

#include "foundation/secure_buffer.h"

#include <QRandomGenerator>

#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace np {

void fillSecureRandom(unsigned char *data, qsizetype count)
{
    auto *generator = QRandomGenerator::system();
    std::array<quint32, 64> block{};
    while (count > 0) {
        // Rounds up to whole words: 10 bytes need 3 words, of which 10 of 12 bytes are copied; 300
        // bytes take 64 words, then 11.
        const qsizetype words = std::min<qsizetype>(qsizetype(block.size()), (count + 3) / 4);
        generator->fillRange(block.data(), words);
        const qsizetype bytes = std::min<qsizetype>(count, words * 4);
        std::memcpy(data, block.data(), size_t(bytes));
        data += bytes;
        count -= bytes;
    }
    OPENSSL_cleanse(block.data(), sizeof(block));
}

QByteArray secureRandomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    fillSecureRandom(reinterpret_cast<unsigned char *>(bytes.data()), count);
    return bytes;
}

SecureBuffer secureRandomBuffer(qsizetype count)
{
    SecureBuffer buffer(count);
    fillSecureRandom(buffer.data(), count);
    return buffer;
}

} // namespace np
