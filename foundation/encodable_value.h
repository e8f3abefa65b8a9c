#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace np {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<QString, EncodableValue>;

// A value the standard message codec can carry between the host and the
// application: null, bool, 32- and 64-bit integers, double, UTF-8 text, bytes,
// lists and maps with text keys.
class EncodableValue {
public:
    enum class Type { Null, Bool, Int32, Int64, Double, String, Bytes, List, Map };

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool value)
        : m_value(value)
    {
    }
    EncodableValue(qint32 value)
        : m_value(value)
    {
    }
    EncodableValue(qint64 value)
        : m_value(value)
    {
    }
    EncodableValue(double value)
        : m_value(value)
    {
    }
    EncodableValue(QString value)
        : m_value(std::move(value))
    {
    }
    EncodableValue(const char *utf8)
        : m_value(QString::fromUtf8(utf8))
    {
    }
    EncodableValue(QByteArray value)
        : m_value(std::move(value))
    {
    }
    EncodableValue(EncodableList value)
        : m_value(std::move(value))
    {
    }
    EncodableValue(EncodableMap value)
        : m_value(std::move(value))
    {
    }

    Type type() const { return Type(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The stored alternative, or nullptr when the value holds another type.
    template<typename T>
    const T *getIf() const
    {
        return std::get_if<T>(&m_value);
    }

    // Int32 or Int64.
    std::optional<qint64> toInteger() const;
    // Int32, Int64 or Double.
    std::optional<double> toNumber() const;
    // The entry of a map, or nullptr when this is not a map or has no such key.
    const EncodableValue *find(const QString &key) const;

    bool operator==(const EncodableValue &other) const { return m_value == other.m_value; }

private:
    std::variant<std::monostate, bool, qint32, qint64, double, QString, QByteArray, EncodableList,
                 EncodableMap>
        m_value;
};

} // namespace np
