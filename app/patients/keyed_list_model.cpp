#include "app/patients/keyed_list_model.h"

namespace np {

void KeyedListModel::setOpeningKey(const QString &key)
{
    if (m_openingKey == key)
        return;
    const QString before = m_openingKey;
    m_openingKey = key;
    openingChangedFor(before);
    openingChangedFor(key);
}

void KeyedListModel::openingChangedFor(const QString &key)
{
    if (key.isEmpty())
        return;
    for (int row = 0; row < rowCount(); ++row) {
        if (keyAt(row) == key) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, {openingRole()});
        }
    }
}

} // namespace np
