#include "app/roster/roster_filter.h"

#include <algorithm>
#include <numeric>

namespace np {

namespace {

QString orEmpty(const Patient::Text &text)
{
    return text.value_or(QString());
}

QString sortNameOf(const Patient &patient)
{
    return orEmpty(patient.firstName) + QLatin1Char(' ') + orEmpty(patient.lastName);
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
    keys.m_entries = &entries;
    return keys;
}

const RosterKeys::FilterKeys &RosterKeys::filterKeys() const
{
    if (m_filter)
        return *m_filter;
    FilterKeys &keys = m_filter.emplace();
    const size_t count = m_entries ? m_entries->size() : 0;
    for (std::vector<QString> *list : {&keys.names, &keys.dobs, &keys.shownDobs, &keys.mrns})
        list->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const RosterEntry &entry = (*m_entries)[i];
        const Patient &patient = entry.patient;
        keys.names.push_back(sortNameOf(patient).toLower());
        keys.dobs.push_back(orEmpty(patient.dob).toLower());
        // The entry's own line, so the key is the very text on screen.
        keys.shownDobs.push_back(entry.shownDob().toString().toLower());
        keys.mrns.push_back(orEmpty(patient.mrn).toLower());
    }
    return keys;
}

const std::vector<QString> &RosterKeys::sortKeys(RosterSortField field) const
{
    std::optional<std::vector<QString>> &slot = m_sort[size_t(field)];
    if (slot)
        return *slot;
    std::vector<QString> &keys = slot.emplace();
    const size_t count = m_entries ? m_entries->size() : 0;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const Patient &patient = (*m_entries)[i].patient;
        switch (field) {
        case RosterSortField::name:
            keys.push_back(sortNameOf(patient));
            break;
        case RosterSortField::dob:
            keys.push_back(orEmpty(patient.dob));
            break;
        case RosterSortField::mrn:
            keys.push_back(orEmpty(patient.mrn));
            break;
        }
    }
    return keys;
}

QList<int> shownRosterEntries(const RosterKeys &keys, const RosterQuery &query)
{
    const QString name = query.name.toLower();
    const QString dob = query.dob.toLower();
    const QString mrn = query.mrn.toLower();
    const qsizetype count = keys.size();
    QList<int> shown;
    if (name.isEmpty() && dob.isEmpty() && mrn.isEmpty()) {
        // No filter keeps everyone: the filter keys are not needed yet.
        shown.resize(count);
        std::iota(shown.begin(), shown.end(), 0);
    } else {
        const RosterKeys::FilterKeys &filter = keys.filterKeys();
        shown.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            const size_t at = size_t(i);
            if (filter.names[at].contains(name)
                && (filter.dobs[at].contains(dob) || filter.shownDobs[at].contains(dob))
                && filter.mrns[at].contains(mrn))
                shown.append(int(i));
        }
    }
    const std::vector<QString> &sortKeys = keys.sortKeys(query.sortField);
    const auto before = [&sortKeys](int a, int b) { return sortKeys[size_t(a)] < sortKeys[size_t(b)]; };
    if (query.ascending)
        std::sort(shown.begin(), shown.end(), before);
    else
        std::sort(shown.begin(), shown.end(), [&before](int a, int b) { return before(b, a); });
    return shown;
}

} // namespace np
