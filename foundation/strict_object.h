#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace np {

// A read-only view of one JSON object whose key set is fixed. The constructor
// refuses unknown and missing keys; each getter refuses a value of the wrong
// type, size or form. Every refusal is a FormatException naming the key (with
// its path inside the document) and never the value, which may be patient data
// or a token.
//
// Optional getters return nullopt for a key that is absent or null; used on a
// required key they read a value that must be present but may be null.
// Reading a key that was not declared is a programming error (std::logic_error).
// The view refers into the JSON it was given, which must outlive it.
//
// A lenient view (`lenient`) reads the older documents whose key set the
// server never fixed (user documents, token answers, profiles): any key may
// be present and any may be read, an absent key reads like null, and a value
// that is there must still be of the type the getter asks for. Where such a
// document took "any value as text", `text` gives the value's text form.
class StrictObject {
public:
    using Keys = std::initializer_list<std::string_view>;

    // For lengths and item counts that a lenient document does not bound
    // (its body cap does).
    static constexpr qsizetype unlimited = std::numeric_limits<qsizetype>::max();

    StrictObject(const nlohmann::ordered_json &json, Keys required, Keys optional = {}, QString path = {});
    // Refuses only a value that is not an object.
    static StrictObject lenient(const nlohmann::ordered_json &json, QString path = {});
    // The same over an empty object when `json` is none: for documents in
    // which a value that is not an object simply holds nothing.
    static StrictObject lenientOrEmpty(const nlohmann::ordered_json &json, QString path = {});

    bool isLenient() const { return m_lenient; }
    const nlohmann::ordered_json &json() const { return *m_json; }
    bool contains(std::string_view key) const; // present, null or not
    bool isNull(std::string_view key) const;   // absent or null
    // The value as it stands, null when absent: for a rule of the document's
    // own that takes values of several types.
    const nlohmann::ordered_json &member(std::string_view key) const;
    // The first of `keys` whose value is present and not null.
    std::optional<std::string_view> firstPresent(Keys keys) const;

    // Any value as text: a string as it is, an integral number in decimal
    // (also one written with a fraction of zero, up to 2^53), another number
    // in its shortest form, a boolean as "true" or "false", an object or
    // array as compact JSON; none for null. `text` reads a key that way.
    static std::optional<QString> textForm(const nlohmann::ordered_json &value);
    std::optional<QString> text(std::string_view key) const;

    // Strings; lengths count UTF-16 code units. A pattern must match the whole value.
    QString string(std::string_view key, qsizetype maxLength, qsizetype minLength = 0) const;
    QString string(std::string_view key, qsizetype maxLength, const QRegularExpression &pattern) const;
    std::optional<QString> optionalString(std::string_view key, qsizetype maxLength,
                                          qsizetype minLength = 0) const;
    std::optional<QString> optionalString(std::string_view key, qsizetype maxLength,
                                          const QRegularExpression &pattern) const;

    // Ids matching ^[A-Za-z0-9_-]{1,100}$.
    QString identifier(std::string_view key) const;
    std::optional<QString> optionalIdentifier(std::string_view key) const;

    // Integers; 4.0 is a number but not an integer.
    int integer(std::string_view key, int min = std::numeric_limits<int>::min(),
                int max = std::numeric_limits<int>::max()) const;
    std::optional<int> optionalInteger(std::string_view key, int min = std::numeric_limits<int>::min(),
                                       int max = std::numeric_limits<int>::max()) const;
    int positiveInt(std::string_view key) const;
    int nonNegativeInt(std::string_view key) const;
    qint64 int64(std::string_view key, qint64 min = std::numeric_limits<qint64>::min(),
                 qint64 max = std::numeric_limits<qint64>::max()) const;
    std::optional<qint64> optionalInt64(std::string_view key, qint64 min = std::numeric_limits<qint64>::min(),
                                        qint64 max = std::numeric_limits<qint64>::max()) const;

    // Any JSON number, integers included.
    double number(std::string_view key, double min = -std::numeric_limits<double>::max(),
                  double max = std::numeric_limits<double>::max()) const;
    std::optional<double> optionalNumber(std::string_view key,
                                         double min = -std::numeric_limits<double>::max(),
                                         double max = std::numeric_limits<double>::max()) const;

    bool boolean(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;

    // ISO-8601 UTC instants ending in "Z".
    QDateTime instant(std::string_view key) const;
    std::optional<QDateTime> optionalInstant(std::string_view key) const;

    // The value must be exactly `expected`, itself of the form name "-v" number
    // ("capture-calendar-v1").
    QString schemaVersion(std::string_view key, std::string_view expected) const;

    // Nested objects and arrays.
    StrictObject object(std::string_view key, Keys required, Keys optional = {}) const;
    std::optional<StrictObject> optionalObject(std::string_view key, Keys required, Keys optional = {}) const;
    StrictObject lenientObject(std::string_view key) const;
    std::optional<StrictObject> optionalLenientObject(std::string_view key) const;
    const nlohmann::ordered_json &array(std::string_view key, qsizetype maxItems) const;
    std::vector<StrictObject> objectArray(std::string_view key, qsizetype maxItems, Keys required,
                                          Keys optional = {}) const;
    QStringList stringArray(std::string_view key, qsizetype maxItems, qsizetype maxLength) const;

    // Checks the form of a schema or contract version string: name, "-v", number.
    static bool isSchemaVersion(std::string_view value);

private:
    struct LenientTag {};
    StrictObject(LenientTag, const nlohmann::ordered_json &json, QString path);

    const nlohmann::ordered_json &value(std::string_view key) const; // declared and present
    const nlohmann::ordered_json *find(std::string_view key) const;  // declared; null when absent
    [[noreturn]] void fail(std::string_view key, const char *problem) const;
    QString pathOf(std::string_view key) const;
    QString checkedString(std::string_view key, const nlohmann::ordered_json &json, qsizetype maxLength,
                          qsizetype minLength) const;
    QString matchedString(std::string_view key, const nlohmann::ordered_json &json, qsizetype maxLength,
                          const QRegularExpression &pattern) const;
    qint64 checkedInt64(std::string_view key, const nlohmann::ordered_json &json, qint64 min,
                        qint64 max) const;
    double checkedNumber(std::string_view key, const nlohmann::ordered_json &json, double min,
                         double max) const;

    const nlohmann::ordered_json *m_json;
    std::vector<std::string> m_required;
    std::vector<std::string> m_optional;
    QString m_path;
    bool m_lenient = false;
};

} // namespace np
