/*
 * Walks the bytes once, skipping ASCII in blocks of eight and checking every other sequence by its
 * lead byte. Empty input is valid.
 */
#include "foundation/utf8.h"

#include <QtGlobal>

#include <cstring>

namespace np {

bool isValidUtf8(QByteArrayView bytes)
{
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = at + bytes.size();
    while (at < end) {
        // Runs of ASCII, eight bytes at a time.
        while (end - at >= 8) {
            quint64 word;
            std::memcpy(&word, at, sizeof word);
            // A set top bit in any of the eight bytes ends the fast run; the mask is symmetric, so
            // byte order does not matter.
            if (word & 0x8080808080808080ULL)
                break;
            at += 8;
        }
        if (at == end)
            break;
        const unsigned char lead = *at;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        int following = 0;
        // These bounds apply to the second byte only: E0 9F 80 fails because 9F is below A0.
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            following = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            following = 2;
            if (lead == 0xe0)
                low = 0xa0; // shorter forms exist
            else if (lead == 0xed)
                high = 0x9f; // surrogates
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            following = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f; // beyond U+10FFFF
        } else {
            return false;
        }
        // The length test comes first, so at[1] is never read past the end: lead E2 with two bytes
        // left gives 2 <= 2 and is refused.
        if (end - at <= following || at[1] < low || at[1] > high)
            return false;
        for (int i = 2; i <= following; ++i) {
            if (at[i] < 0x80 || at[i] > 0xbf)
                return false;
        }
        at += following + 1;
    }
    return true;
}

} // namespace np
