/*
 * Unpacks a route's argument variant into one map and hands out type-checked entries. Outside code
 * gets a reader through fromMap(); after that entry() settles absence, checkType() settles the
 * type, and failures throw under the entry's name.
 */
#include "app/shell/route_arguments.h"

#include <QVariantHash>

namespace np {

RouteArguments::RouteArguments(QVariantMap map)
    : m_map(std::move(map))
{
}

RouteArguments RouteArguments::fromMap(const QVariant &arguments, bool optional)
{
    // Failures of the argument as a whole are reported under this name, as no single entry is at
    // fault.
    const auto absent = QStringLiteral("arguments");
    if (!arguments.isValid() || arguments.isNull()) {
        if (optional)
            return RouteArguments({});
        throw RouteArgumentException(absent, RouteArgumentException::Problem::Missing);
    }
    if (arguments.metaType() == QMetaType::fromType<QVariantMap>())
        return RouteArguments(arguments.toMap());
    if (arguments.metaType() == QMetaType::fromType<QVariantHash>()) {
        // Copied into a map so that later lookups deal with one container type.
        QVariantMap map;
        const auto hash = arguments.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            map.insert(it.key(), it.value());
        return RouteArguments(std::move(map));
    }
    throw RouteArgumentException(absent, RouteArgumentException::Problem::WrongType);
}

QString RouteArguments::requireText(const QString &key) const
{
    return require<QString>(key);
}

std::optional<QString> RouteArguments::optionalText(const QString &key) const
{
    return optional<QString>(key);
}

QVariant RouteArguments::entry(const QString &key) const
{
    // A missing key and a stored null become the same invalid variant, so callers test isValid()
    // alone.
    const QVariant value = m_map.value(key);
    if (!value.isValid() || value.isNull())
        return {};
    return value;
}

QVariant RouteArguments::present(const QString &key) const
{
    QVariant value = entry(key);
    if (!value.isValid())
        throw RouteArgumentException(key, RouteArgumentException::Problem::Missing);
    return value;
}

// The number 7 under a text key throws WrongType instead of becoming "7".
void RouteArguments::checkType(const QString &key, const QVariant &value, QMetaType type)
{
    // Exact types only: a number is no text and a map is no record, however
    // QVariant would convert them.
    if (value.metaType() != type)
        throw RouteArgumentException(key, RouteArgumentException::Problem::WrongType);
}

} // namespace np
