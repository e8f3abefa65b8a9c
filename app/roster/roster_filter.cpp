#include "app/roster/roster_filter.h"

#include "app/ui/format_dob.h"

#include <algorithm>

namespace np {

namespace {

const std::vector<QString> &sortKeysOf(const RosterKeys &keys, RosterSortField field)
{
    switch (field) {
    case RosterSortField::dob:
        return keys.sortDobs;
    case RosterSortField::mrn:
        return keys.sortMrns;
    case RosterSortField::name:
        break;
    }
    return keys.sortNames;
}

QString orEmpty(const Patient::Text &text)
{
    return text.value_or(QString());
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

RosterKeys RosterKeys::of(const RosterEntries &entries)
{
    RosterKeys keys;
    for (std::vector<QString> *list : {&keys.names, &keys.dobs, &keys.shownDobs, &keys.mrns, &keys.sortNames,
                                       &keys.sortDobs, &keys.sortMrns})
        list->reserve(entries.size());
    for (const RosterEntry &entry : entries) {
        const Patient &patient = entry.patient;
        keys.sortNames.push_back(orEmpty(patient.firstName) + QLatin1Char(' ') + orEmpty(patient.lastName));
        keys.sortDobs.push_back(orEmpty(patient.dob));
        keys.sortMrns.push_back(orEmpty(patient.mrn));
        keys.names.push_back(keys.sortNames.back().toLower());
        keys.dobs.push_back(keys.sortDobs.back().toLower());
        keys.shownDobs.push_back(formatDob(patient.dob, QString()).toLower());
        keys.mrns.push_back(keys.sortMrns.back().toLower());
    }
    return keys;
}

QList<int> shownRosterEntries(const RosterKeys &keys, const RosterQuery &query)
{
    const QString name = query.name.toLower();
    const QString dob = query.dob.toLower();
    const QString mrn = query.mrn.toLower();
    const qsizetype count = qsizetype(keys.names.size());
    QList<int> shown;
    shown.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const size_t at = size_t(i);
        if (keys.names[at].contains(name) && (keys.dobs[at].contains(dob) || keys.shownDobs[at].contains(dob))
            && keys.mrns[at].contains(mrn))
            shown.append(int(i));
    }
    const std::vector<QString> &sortKeys = sortKeysOf(keys, query.sortField);
    const auto before = [&sortKeys](int a, int b) { return sortKeys[size_t(a)] < sortKeys[size_t(b)]; };
    if (query.ascending)
        std::sort(shown.begin(), shown.end(), before);
    else
        std::sort(shown.begin(), shown.end(), [&before](int a, int b) { return before(b, a); });
    return shown;
}

} // namespace np
