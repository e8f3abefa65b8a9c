#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace np {

// Reads members of server documents that are lenient about which keys are
// present but strict about the type of each one that is: a value of the wrong
// type raises FormatException naming the member (never the value, which may
// be personal data or a token). Absent and null count alike.
class TypedJsonReader {
public:
    using Json = nlohmann::ordered_json;

    TypedJsonReader() = delete;

    // The member, or nullptr when it is absent or null (or `object` is no object).
    static const Json *find(const Json &object, std::string_view key);

    static QString string(const Json &object, std::string_view key, const QString &path);
    static std::optional<QString> optionalString(const Json &object, std::string_view key,
                                                 const QString &path);
    static qint64 integer(const Json &object, std::string_view key, const QString &path);
    static std::optional<double> optionalNumber(const Json &object, std::string_view key,
                                                const QString &path);
    static QStringList stringArray(const Json &object, std::string_view key, const QString &path);
    static std::optional<QStringList> optionalStringArray(const Json &object, std::string_view key,
                                                          const QString &path);
    static const Json &object(const Json &object, std::string_view key, const QString &path);
    static const Json *optionalObject(const Json &object, std::string_view key, const QString &path);

    // The elements of an array value, each of which must be text.
    static QStringList stringsOf(const Json &array, const QString &path);

    [[noreturn]] static void typeError(const QString &path, std::string_view key, const char *expected);
};

} // namespace np
