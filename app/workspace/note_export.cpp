/*
 * Turns the JSON answer to a note export request into a CanonicalNoteExport that owns the decoded
 * bytes, or throws. fromJson first compares the envelope with what was asked for, then decodes the
 * base64 text and checks the bytes against their digest and format; only then is the object built.
 * The content lives in one SecureBuffer, which is zeroed in place when a check on the decoded
 * bytes fails and again on dispose(), after which previewText() refuses to answer.
 */
#include "app/workspace/note_export.h"

#include "foundation/crypto_exception.h"
#include "foundation/format_exception.h"
#include "foundation/utf8.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace np {

namespace {

constexpr std::string_view kSchema = "canonical-note-export-v1";
constexpr const char *kRefused = "Unsupported note export";

// One message for all failed checks, so the caller cannot tell which one it was. Malformed base64
// has its own message, from notBase64().
[[noreturn]] void refuse()
{
    throw FormatException(QString::fromLatin1(kRefused));
}

// Overwrites in place and keeps the size, so that whoever still holds a view
// sees zeros rather than freed memory.
void wipe(SecureBuffer &bytes)
{
    // OPENSSL_cleanse rather than memset, which a compiler may drop when the memory is not read
    // again.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

// A base64 value fills bits 0 to 5, which leaves bit 6 for kUrlSafe and bit 7 to tell kInvalid
// apart. The decoder relies on these bits staying separate when it ORs entries together.
constexpr uint8_t kInvalid = 0xff;
constexpr uint8_t kUrlSafe = 0x40; // marks "-" and "_": decodable, never canonical

constexpr std::array<uint8_t, 256> decodeTable()
{
    std::array<uint8_t, 256> table{};
    // Invalid is the starting value, so "=" is rejected inside the data as well; padding is cut
    // off before decoding.
    for (auto &entry : table)
        entry = kInvalid;
    for (int i = 0; i < 26; ++i) {
        table[size_t('A' + i)] = uint8_t(i);
        table[size_t('a' + i)] = uint8_t(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table[size_t('0' + i)] = uint8_t(52 + i);
    table[size_t('+')] = 62;
    table[size_t('/')] = 63;
    // "-" becomes 0x7e: the value 62 in the low six bits plus the marker.
    table[size_t('-')] = kUrlSafe | 62;
    table[size_t('_')] = kUrlSafe | 63;
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = decodeTable();

[[noreturn]] void notBase64()
{
    throw FormatException(QStringLiteral("Invalid base64 content"));
}

// OpenSSL's SHA-256 directly: on an 8 MiB export it runs several times
// faster than the portable one behind QCryptographicHash, and the digest is
// most of what reading an export costs besides parsing it.
std::string sha256HexOf(const SecureBuffer &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. A failure of the library surfaces as CryptoException,
    // distinct from a bad export.
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw CryptoException(CryptoException::Reason::BackendFailure);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(size_t(length) * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first and in lower case: 0xa5 gives "a5", and the 32 digest bytes give 64
        // characters. The comparison is exact, so a digest sent in upper case does not match.
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return hex;
}

const char *mimeTypeOf(CanonicalExportFormat format)
{
    // Compared as a whole, so a type with a parameter such as a charset is refused.
    switch (format) {
    case CanonicalExportFormat::pdf:
        return "application/pdf";
    case CanonicalExportFormat::fhir:
        return "application/fhir+json";
    case CanonicalExportFormat::ccda:
        return "application/xml";
    case CanonicalExportFormat::txt:
    case CanonicalExportFormat::preview:
        return "text/plain";
    }
    return "";
}

bool isText(const nlohmann::ordered_json &object, const char *key, std::string_view expected)
{
    // Uses find because the key may be missing, which counts as a mismatch.
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get_ref<const std::string &>() == expected;
}

} // namespace

CanonicalNoteExport::CanonicalNoteExport(CanonicalExportFormat format, SecureBuffer bytes)
    : m_format(format)
    , m_bytes(std::move(bytes))
{
}

CanonicalNoteExport CanonicalNoteExport::fromJson(const nlohmann::ordered_json &json,
                                                  const CanonicalExportSnapshot &snapshot,
                                                  CanonicalExportFormat format,
                                                  const std::optional<CanonicalExchangeArtifact> &artifact,
                                                  std::optional<bool> includeIdentifiers)
{
    if (!json.is_object() || !isText(json, "schemaVersion", kSchema))
        refuse();
    const auto workspace = json.find("workspace");
    if (workspace == json.end() || !snapshot.matchesJson(*workspace))
        refuse();
    if (!isText(json, "format", exportFormatName(format).toStdString()))
        refuse();
    if (!isText(json, "mimeType", mimeTypeOf(format)))
        refuse();

    // An exchange document is only the one asked for when it names the same
    // generation; any other export must not claim one.
    const auto sentArtifact = json.find("artifact");
    // An exchange format also needs a signed snapshot and an artifact from the caller. For the
    // other formats the mere presence of the key is refused, even with a null value.
    if (isExchangeFormat(format)) {
        if (!snapshot.isSigned() || !artifact || sentArtifact == json.end()
            || !artifact->matchesJson(*sentArtifact))
            refuse();
    } else if (artifact || sentArtifact != json.end()) {
        refuse();
    }

    const auto sentIdentifiers = json.find("includeIdentifiers");
    // Three cases: with no value given the key must be absent, while true or false must come back
    // as the same boolean.
    if (includeIdentifiers) {
        if (sentIdentifiers == json.end() || !sentIdentifiers->is_boolean()
            || sentIdentifiers->get<bool>() != *includeIdentifiers)
            refuse();
    } else if (sentIdentifiers != json.end()) {
        refuse();
    }

    // The encoded length is limited before decoding, so an oversized text never causes an
    // allocation.
    const auto content = json.find("contentBase64");
    if (content == json.end() || !content->is_string()
        || qsizetype(content->get_ref<const std::string &>().size()) > maxContentBase64)
        refuse();

    bool canonical = false;
    SecureBuffer bytes = decodeBase64(content->get_ref<const std::string &>(), canonical);
    // Empty content is refused here, since decodeBase64 accepts an empty text.
    if (bytes.isEmpty() || bytes.size() > maxContentBytes || !canonical) {
        wipe(bytes);
        refuse();
    }
    const auto digest = json.find("contentSha256");
    // A missing or non-string digest becomes an empty view. That cannot equal 64 hex characters,
    // so verifyContent wipes the bytes and refuses.
    const std::string_view sentDigest = digest != json.end() && digest->is_string()
                                            ? std::string_view(digest->get_ref<const std::string &>())
                                            : std::string_view();
    verifyContent(bytes, format, sentDigest);
    return CanonicalNoteExport(format, std::move(bytes));
}

SecureBuffer CanonicalNoteExport::decodeBase64(std::string_view text, bool &canonical)
{
    // Padding may only close the text, one or two characters of it.
    size_t dataLength = text.size();
    // For "TWE=" this leaves three data characters and one of padding. A text of "====" counts
    // four and is rejected below, as is a single leftover character, whose 6 bits cannot fill a
    // byte.
    while (dataLength > 0 && text[dataLength - 1] == '=')
        --dataLength;
    const size_t padding = text.size() - dataLength;
    if (padding > 2 || (padding > 0 && text.size() % 4 != 0) || dataLength % 4 == 1)
        notBase64();

    const size_t whole = dataLength / 4;
    const size_t rest = dataLength % 4; // 0, 2 or 3 characters: 0, 1 or 2 more bytes
    SecureBuffer bytes(qsizetype(whole * 3 + (rest == 0 ? 0 : rest - 1)));
    unsigned char *out = bytes.data();
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    // Collects the bits of all entries, so one test after the loop finds a bad character anywhere.
    // Until then the output may hold meaningless bytes.
    uint8_t seen = 0;
    // Four 6-bit values make three bytes: "TWFu" is 19, 22, 5, 46 and gives 77, 97, 110, or "Man".
    // The 0x3f masks remove the kUrlSafe bit where it would otherwise land in the output; in the
    // left shifts it falls off the top.
    for (size_t block = 0; block < whole; ++block, in += 4, out += 3) {
        const uint8_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
        seen |= a | b | c | d;
        out[0] = uint8_t((a << 2) | ((b & 0x3f) >> 4));
        out[1] = uint8_t((b << 4) | ((c & 0x3f) >> 2));
        out[2] = uint8_t((c << 6) | (d & 0x3f));
    }
    // Two characters carry 12 bits for one byte and three carry 18 for two, leaving 4 or 2 unused
    // bits. "TWE=" and "TWF=" both decode to "Ma", but F is 5 and 5 & 3 is 1, so only the first is
    // canonical.
    bool tailClean = true;
    if (rest > 0) {
        const uint8_t a = kDecode[in[0]], b = kDecode[in[1]];
        // With two characters left, in[2] is padding or past the end and must not be read.
        const uint8_t c = rest == 3 ? kDecode[in[2]] : 0;
        seen |= a | b | c;
        out[0] = uint8_t((a << 2) | ((b & 0x3f) >> 4));
        if (rest == 3) {
            out[1] = uint8_t((b << 4) | ((c & 0x3f) >> 2));
            tailClean = (c & 0x03) == 0;
        } else {
            tailClean = (b & 0x0f) == 0;
        }
    }
    if (seen == kInvalid || (seen & 0x80) != 0) {
        // Partly decoded content is still content: the buffer's destructor
        // cleanses it on the way out.
        notBase64();
    }
    // The canonical text uses the standard alphabet, pads to a multiple of
    // four and leaves the unused bits of its last character zero: exactly
    // what encoding the bytes again would give, without a second copy.
    canonical = (seen & kUrlSafe) == 0 && tailClean && (rest == 0 ? padding == 0 : padding == 4 - rest);
    return bytes;
}

void CanonicalNoteExport::verifyContent(SecureBuffer &bytes, CanonicalExportFormat format,
                                        std::string_view contentSha256)
{
    // The digest is taken over the decoded bytes, not the base64 text. The format is looked at
    // only once it matches.
    bool fits = sha256HexOf(bytes) == contentSha256;
    if (fits && format == CanonicalExportFormat::pdf)
        fits = bytes.size() >= 5 && bytes.view().first(5) == QByteArrayView("%PDF-");
    else if (fits)
        fits = isValidUtf8(bytes.view());
    if (!fits) {
        // Wiped before throwing, because the buffer belongs to the caller.
        wipe(bytes);
        refuse();
    }
}

QString CanonicalNoteExport::previewText() const
{
    // pdf and txt exports have no preview here and throw. The disposed flag is needed as well: a
    // wiped buffer keeps its size, and zero bytes are valid UTF-8, so the text check alone would
    // let them through.
    const bool textual = m_format == CanonicalExportFormat::preview || isExchangeFormat(m_format);
    if (m_disposed || !textual || !isValidUtf8(m_bytes.view()))
        throw std::logic_error("Note preview is unavailable");
    // The string is a copy of its own and stays readable after dispose().
    return QString::fromUtf8(m_bytes.view());
}

void CanonicalNoteExport::dispose()
{
    if (m_disposed)
        return;
    // Later calls return early, and the format stays readable; only the content is gone.
    m_disposed = true;
    wipe(m_bytes);
}

QString CanonicalNoteExport::toString() const
{
    // Gives the class name only, so printing an export shows none of its content.
    return QStringLiteral("CanonicalNoteExport");
}

} // namespace np
