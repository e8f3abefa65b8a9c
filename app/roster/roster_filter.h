#pragma once

#include "app/roster/roster_entry.h"

#include <QList>
#include <QString>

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

// The roster's filter and sort keys, worked out once per load so that a
// keystroke only compares texts: one list per key, in roster order, which a
// filter pass reads from end to end. Filter keys are in lower case: "first
// last", the date of birth as stored and as shown, the MRN. Sort keys are
// as stored (an absent part as empty text).
struct RosterKeys {
    std::vector<QString> names;
    std::vector<QString> dobs;
    std::vector<QString> shownDobs;
    std::vector<QString> mrns;
    std::vector<QString> sortNames;
    std::vector<QString> sortDobs;
    std::vector<QString> sortMrns;

    static RosterKeys of(const RosterEntries &entries);
};

// The positions in the roster of the patients the query keeps, in its order.
// A patient stays when its name key contains the name filter, either of its
// date-of-birth keys the DOB filter, and its MRN the MRN filter, all without
// regard to case; an empty filter keeps everyone. The order need not be
// stable.
QList<int> shownRosterEntries(const RosterKeys &keys, const RosterQuery &query);

} // namespace np
