/*
 * The typed getters share one path: find reduces an absent or null member to nullptr, the getter
 * checks the JSON type, and the value is then converted or typeError throws. Required getters
 * treat nullptr as a type error, while optional ones pass it on as an empty result. Callers supply
 * the path of the enclosing object, which serves only to name the member in errors.
 */
#include "app/account/typed_json_reader.h"

#include "foundation/format_exception.h"

#include <cstdint>
#include <limits>

namespace np {

namespace {

// Path "user" and key "email" give "user.email"; at the root, where the path is empty, the key
// stands alone.
QString memberPath(const QString &path, std::string_view key)
{
    const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
    return path.isEmpty() ? name : path + QLatin1Char('.') + name;
}

// Callers check is_string first, since get would otherwise throw the JSON library's own exception
// instead of FormatException.
QString textOf(const nlohmann::ordered_json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

const TypedJsonReader::Json *TypedJsonReader::find(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    // This points into the caller's document, so it is valid only while that document lives and is
    // not modified.
    return &*found;
}

QString TypedJsonReader::string(const Json &object, std::string_view key, const QString &path)
{
    const Json *value = find(object, key);
    // typeError never returns, so the dereference below is reached only with a non-null text
    // value.
    if (!value || !value->is_string())
        typeError(path, key, "text");
    return textOf(*value);
}

std::optional<QString> TypedJsonReader::optionalString(const Json &object, std::string_view key,
                                                       const QString &path)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        typeError(path, key, "text");
    return textOf(*value);
}

qint64 TypedJsonReader::integer(const Json &object, std::string_view key, const QString &path)
{
    const Json *value = find(object, key);
    // A number stored as floating point is refused even when whole, so 5.0 is not accepted as 5.
    if (!value || !value->is_number_integer())
        typeError(path, key, "an integer");
    // The library keeps unsigned values apart from signed ones. Without the range check,
    // 9223372036854775808, one above the qint64 maximum, would turn negative in the cast.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
            typeError(path, key, "a 64-bit integer");
        return qint64(unsignedValue);
    }
    return value->get<qint64>();
}

std::optional<double> TypedJsonReader::optionalNumber(const Json &object, std::string_view key,
                                                      const QString &path)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    // Integers pass as well as fractions, so 7 is returned as 7.0.
    if (!value->is_number())
        typeError(path, key, "a number");
    return value->get<double>();
}

QStringList TypedJsonReader::stringArray(const Json &object, std::string_view key, const QString &path)
{
    const Json *value = find(object, key);
    if (!value || !value->is_array())
        typeError(path, key, "an array of texts");
    return stringsOf(*value, memberPath(path, key));
}

std::optional<QStringList> TypedJsonReader::optionalStringArray(const Json &object, std::string_view key,
                                                                const QString &path)
{
    const Json *value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        typeError(path, key, "an array of texts");
    return stringsOf(*value, memberPath(path, key));
}

// The returned reference is a view into the given document, not a copy, and must not outlive it.
const TypedJsonReader::Json &TypedJsonReader::object(const Json &object, std::string_view key,
                                                     const QString &path)
{
    const Json *value = find(object, key);
    if (!value || !value->is_object())
        typeError(path, key, "an object");
    return *value;
}

const TypedJsonReader::Json *TypedJsonReader::optionalObject(const Json &object, std::string_view key,
                                                             const QString &path)
{
    const Json *value = find(object, key);
    // Only a present value of another type is an error; nullptr goes straight back to the caller.
    if (value && !value->is_object())
        typeError(path, key, "an object");
    return value;
}

QStringList TypedJsonReader::stringsOf(const Json &array, const QString &path)
{
    QStringList texts;
    texts.reserve(qsizetype(array.size()));
    for (const Json &element : array) {
        // One wrong element fails the whole array. A null element fails too, unlike a null member,
        // and the error names the array but not the index.
        if (!element.is_string())
            throw FormatException(QStringLiteral("Expected only texts in %1").arg(path));
        texts.append(textOf(element));
    }
    return texts;
}

void TypedJsonReader::typeError(const QString &path, std::string_view key, const char *expected)
{
    throw FormatException(
        QStringLiteral("Expected %1 at %2").arg(QLatin1String(expected), memberPath(path, key)));
}

} // namespace np
