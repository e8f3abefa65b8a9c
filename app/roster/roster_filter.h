#pragma once

#include "app/roster/roster_entry.h"

#include <QList>
#include <QString>

#include <optional>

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

// The positions in `entries` of the patients the query keeps, in its order.
// A patient stays when its name key contains the name filter, either of its
// date-of-birth keys the DOB filter, and its MRN the MRN filter, all without
// regard to case; an empty filter keeps everyone. The order need not be
// stable.
QList<int> shownRosterEntries(const RosterEntries &entries, const RosterQuery &query);

} // namespace np
