/*
 * Stores what a stack entry was opened with and derives its label: an empty name with type
 * "HomePage" shows as "HomePage".
 */
#include "app/ui/route.h"

namespace np {

Route::Route(Kind kind, QString name, QVariant arguments, QString typeName, QObject *item)
    : m_kind(kind)
    , m_name(std::move(name))
    , m_arguments(std::move(arguments))
    , m_typeName(std::move(typeName))
    , m_item(item)
{
}

QString Route::displayName() const
{
    return m_name.isEmpty() ? m_typeName : m_name;
}

} // namespace np
