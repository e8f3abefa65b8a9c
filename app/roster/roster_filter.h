#pragma once

#include "app/roster/roster_entry.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace np {

enum class RosterSortField { name, dob, mrn };

// "name", "dob" or "mrn"; none for anything else.
std::optional<RosterSortField> rosterSortFieldFrom(const QString &text);
QString toString(RosterSortField field);

// What the clinician asked the roster for: the three filter texts as typed
// and the order.
struct RosterQuery {
    QString name;
    QString dob;
    QString mrn;
    RosterSortField sortField = RosterSortField::name;
    bool ascending = true;
};

// The roster's filter and sort keys, worked out at most once per load so
// that a keystroke only compares texts: one list per key, in roster order,
// which a filter pass reads from end to end. Each list is made the first
// time it is needed, not when the roster arrives: showing a fresh roster
// needs only the sort key of its order, and the filter keys wait for the
// first filter text. Filter keys are in lower case: "first last", the date
// of birth as stored and as shown, the MRN; a filter left empty never makes
// its keys. Sort keys are as stored (an absent part as empty text).
//
// The keys read the entries they were made for, which must outlive them and
// stay unchanged; they are used on one thread.
class RosterKeys {
public:
    enum class FilterKey { name, dob, shownDob, mrn };

    RosterKeys() = default;
    static RosterKeys of(const RosterEntries &entries);

    qsizetype size() const { return m_entries ? qsizetype(m_entries->size()) : 0; }
    const std::vector<QString> &filterKeys(FilterKey key) const;
    const std::vector<QString> &sortKeys(RosterSortField field) const;

private:
    using Keys = std::optional<std::vector<QString>>;

    const RosterEntries *m_entries = nullptr;
    mutable std::array<Keys, 4> m_filter;
    mutable std::array<Keys, 3> m_sort;
};

// The positions in the roster of the patients the query keeps, in its order.
// A patient stays when its name key contains the name filter, either of its
// date-of-birth keys the DOB filter, and its MRN the MRN filter, all without
// regard to case; an empty filter keeps everyone. The order need not be
// stable.
QList<int> shownRosterEntries(const RosterKeys &keys, const RosterQuery &query);

} // namespace np
