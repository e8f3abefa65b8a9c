#pragma once

#include "app/shell/route_argument_exception.h"

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace np {

// Reads the entries of a route's argument map with the page's type rules:
// required entries must be present and of their type; optional entries may
// be absent (or null) and must be of their type when present. Every failure
// is a RouteArgumentException naming the entry.
class RouteArguments {
public:
    // The arguments must be a map. A missing (null) argument is an empty map
    // only when `optional` is set.
    static RouteArguments fromMap(const QVariant &arguments, bool optional);

    QString requireText(const QString &key) const;
    std::optional<QString> optionalText(const QString &key) const;

    template<typename T>
    T require(const QString &key) const;
    template<typename T>
    std::optional<T> optional(const QString &key) const;

    // The raw entry, or an invalid QVariant when absent or null.
    QVariant entry(const QString &key) const;

private:
    explicit RouteArguments(QVariantMap map);

    QVariant present(const QString &key) const; // throws when absent
    static void checkType(const QString &key, const QVariant &value, QMetaType type);

    QVariantMap m_map;
};

template<typename T>
T RouteArguments::require(const QString &key) const
{
    const QVariant value = present(key);
    checkType(key, value, QMetaType::fromType<T>());
    return value.value<T>();
}

template<typename T>
std::optional<T> RouteArguments::optional(const QString &key) const
{
    const QVariant value = entry(key);
    if (!value.isValid())
        return std::nullopt;
    checkType(key, value, QMetaType::fromType<T>());
    return value.value<T>();
}

} // namespace np
