#include "app/updates/appcast_versions.h"

#include "app/account/app_version.h"

#include <QVarLengthArray>

#include <string_view>

namespace np {

namespace {

// A version of the plain form 1.2.3 or 1.2.3+45 with numbers short enough to
// read exactly, parsed once. compareAppVersions gives such versions the same
// order as compareKeys; a feed names two thousand of them, and comparing each
// by its text would cost more than finding them.
struct VersionKey {
    QVarLengthArray<qint64, 4> parts;
    qint64 build = 0;
};

constexpr int kMaxDigits = 18;

template<typename Char>
std::optional<VersionKey> plainVersionKey(const Char *begin, const Char *end)
{
    VersionKey key;
    qint64 number = 0;
    int digits = 0;
    bool inBuild = false;
    for (const Char *at = begin; at != end; ++at) {
        const auto c = *at;
        if (c >= '0' && c <= '9') {
            if (++digits > kMaxDigits)
                return std::nullopt;
            number = number * 10 + (c - '0');
        } else if ((c == '.' && !inBuild) || (c == '+' && !inBuild)) {
            if (digits == 0)
                return std::nullopt;
            key.parts.append(number);
            inBuild = c == '+';
            number = 0;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0)
        return std::nullopt;
    if (inBuild)
        key.build = number;
    else
        key.parts.append(number);
    return key;
}

int order(qint64 left, qint64 right)
{
    return left < right ? -1 : (left > right ? 1 : 0);
}

int compareKeys(const VersionKey &left, const VersionKey &right)
{
    const qsizetype length = std::max(left.parts.size(), right.parts.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 a = i < left.parts.size() ? left.parts[i] : 0;
        const qint64 b = i < right.parts.size() ? right.parts[i] : 0;
        if (a != b)
            return order(a, b);
    }
    return order(left.build, right.build);
}

struct Newest {
    QString text;
    std::optional<VersionKey> key;
};

} // namespace

// The version pattern, sparkle:version="([^"]+)", matched over the bytes: a
// feed runs to megabytes, and decoding all of it to match only its ASCII
// markers would cost more than the search. The markers are ASCII, so they
// sit at the same places in the UTF-8 bytes as in the decoded text, and only
// the values are decoded.
std::optional<QString> newestAppcastVersion(const QByteArray &body)
{
    constexpr std::string_view marker = "sparkle:version=\"";
    const std::string_view bytes(body.constData(), size_t(body.size()));
    std::optional<Newest> newest;
    size_t from = 0;
    while (true) {
        const size_t found = bytes.find(marker, from);
        if (found == std::string_view::npos)
            break;
        const size_t start = found + marker.size();
        const size_t end = bytes.find('"', start);
        // No closing quote: no later marker can have one either.
        if (end == std::string_view::npos)
            break;
        from = end + 1;
        // An empty value is no match.
        if (end == start)
            continue;

        const char *valueBegin = bytes.data() + start;
        const char *valueEnd = bytes.data() + end;
        // The plain form has nothing to trim, so it is read from the bytes.
        std::optional<VersionKey> key = plainVersionKey(valueBegin, valueEnd);
        QString text;
        if (!key) {
            text = QString::fromUtf8(valueBegin, valueEnd - valueBegin).trimmed();
            if (text.isEmpty())
                continue;
            key = plainVersionKey(text.utf16(), text.utf16() + text.size());
        }
        // A plain value is ASCII and is decoded only when it is needed.
        const auto decoded = [&] {
            return text.isNull() ? QString::fromLatin1(valueBegin, valueEnd - valueBegin) : text;
        };
        bool newer = true;
        if (newest && key && newest->key)
            newer = compareKeys(*key, *newest->key) > 0;
        else if (newest)
            newer = compareAppVersions(decoded(), newest->text) > 0;
        if (newer)
            newest = Newest{decoded(), std::move(key)};
    }
    if (!newest)
        return std::nullopt;
    return newest->text;
}

} // namespace np
