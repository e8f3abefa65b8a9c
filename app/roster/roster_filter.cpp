/*
 * Filters and orders the roster as a list of positions, leaving the entries where they are.
 * shownRosterEntries lowers the filter texts, picks the positions whose cached keys contain them,
 * then sorts those positions by the sort keys. RosterKeys builds a key list on first request and
 * returns the same one afterwards; index i in it belongs to entry i, and both the filter loop and
 * the sort rely on that.
 */
#include "app/roster/roster_filter.h"

#include <algorithm>
#include <numeric>

namespace np {

namespace {

QString orEmpty(const Patient::Text &text)
{
    return text.value_or(QString());
}

// The space is there even when a part is absent, so a patient without a first name has a key such
// as " Smith" and sorts ahead of names that begin with a letter.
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
    // Leaves the switch for the return below, which also answers for a value outside the
    // enumerators.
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

const std::vector<QString> &RosterKeys::filterKeys(FilterKey key) const
{
    std::optional<std::vector<QString>> &slot = m_filter[size_t(key)];
    if (slot)
        return *slot;
    // The name sort key is there already whenever the list was shown by name.
    const std::vector<QString> *sortNames =
        key == FilterKey::name ? &sortKeys(RosterSortField::name) : nullptr;
    std::vector<QString> &keys = slot.emplace();
    const size_t count = m_entries ? m_entries->size() : 0;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const RosterEntry &entry = (*m_entries)[i];
        // Each case adds exactly one key, absent fields included; skipping one would shift the
        // later keys onto the wrong patients.
        switch (key) {
        case FilterKey::name:
            keys.push_back((*sortNames)[i].toLower());
            break;
        case FilterKey::dob:
            keys.push_back(orEmpty(entry.patient.dob).toLower());
            break;
        case FilterKey::shownDob:
            // The entry's own line, so the key is the very text on screen.
            keys.push_back(entry.shownDob().toString().toLower());
            break;
        case FilterKey::mrn:
            keys.push_back(orEmpty(entry.patient.mrn).toLower());
            break;
        }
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
        // An empty filter keeps everyone: only the others are tested.
        using Key = RosterKeys::FilterKey;
        const auto keysFor = [&keys](const QString &filter, Key key) {
            return filter.isEmpty() ? nullptr : &keys.filterKeys(key);
        };
        const std::vector<QString> *names = keysFor(name, Key::name);
        const std::vector<QString> *dobs = keysFor(dob, Key::dob);
        const std::vector<QString> *shownDobs = keysFor(dob, Key::shownDob);
        const std::vector<QString> *mrns = keysFor(mrn, Key::mrn);
        shown.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            const size_t at = size_t(i);
            // shownDobs is null exactly when dobs is, as both come from the same filter, so
            // testing dobs covers the two.
            if ((!names || (*names)[at].contains(name))
                && (!dobs || (*dobs)[at].contains(dob) || (*shownDobs)[at].contains(dob))
                && (!mrns || (*mrns)[at].contains(mrn)))
                shown.append(int(i));
        }
    }
    const std::vector<QString> &sortKeys = keys.sortKeys(query.sortField);
    // Compares by code unit: "Zoe" comes before "adam", and dates and MRNs sort as text, not by
    // value. With the MRNs "20", "10", "30", positions 0, 1, 2 become 1, 0, 2.
    const auto before = [&sortKeys](int a, int b) { return sortKeys[size_t(a)] < sortKeys[size_t(b)]; };
    // Descending swaps the arguments instead of negating the result: a negated test would call
    // equal keys less than each other, which std::sort does not allow.
    if (query.ascending)
        std::sort(shown.begin(), shown.end(), before);
    else
        std::sort(shown.begin(), shown.end(), [&before](int a, int b) { return before(b, a); });
    return shown;
}

} // namespace np
