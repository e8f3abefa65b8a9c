#include "app/roster/roster_filter.h"

#include <algorithm>

namespace np {

namespace {

const QString &sortKeyOf(const RosterEntry &entry, RosterSortField field)
{
    switch (field) {
    case RosterSortField::dob:
        return entry.sortDob;
    case RosterSortField::mrn:
        return entry.sortMrn;
    case RosterSortField::name:
        break;
    }
    return entry.sortName;
}

} // namespace

std::optional<RosterSortField> rosterSortFieldFrom(const QString &text)
{
    if (text == QLatin1String("name"))
        return RosterSortField::name;
    if (text == QLatin1String("dob"))
        return RosterSortField::dob;
    if (text == QLatin1String("mrn"))
        return RosterSortField::mrn;
    return std::nullopt;
}

QString toString(RosterSortField field)
{
    switch (field) {
    case RosterSortField::dob:
        return QStringLiteral("dob");
    case RosterSortField::mrn:
        return QStringLiteral("mrn");
    case RosterSortField::name:
        break;
    }
    return QStringLiteral("name");
}

QList<int> shownRosterEntries(const RosterEntries &entries, const RosterQuery &query)
{
    const QString name = query.name.toLower();
    const QString dob = query.dob.toLower();
    const QString mrn = query.mrn.toLower();
    QList<int> shown;
    shown.reserve(qsizetype(entries.size()));
    for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
        const RosterEntry &entry = entries[size_t(i)];
        if (!entry.nameKey.contains(name))
            continue;
        if (!entry.dobKey.contains(dob) && !entry.shownDobKey.contains(dob))
            continue;
        if (!entry.mrnKey.contains(mrn))
            continue;
        shown.append(int(i));
    }
    const RosterSortField field = query.sortField;
    const auto keyOf = [&entries, field](int index) -> const QString & {
        return sortKeyOf(entries[size_t(index)], field);
    };
    if (query.ascending)
        std::sort(shown.begin(), shown.end(), [&keyOf](int a, int b) { return keyOf(a) < keyOf(b); });
    else
        std::sort(shown.begin(), shown.end(), [&keyOf](int a, int b) { return keyOf(b) < keyOf(a); });
    return shown;
}

} // namespace np
