// What the roster keeps and in which order, over a small roster whose keys
// are computed as a load computes them.

#include "app/roster/my_patients_screen_view_model.h"
#include "app/roster/roster_entry.h"
#include "app/roster/roster_filter.h"
#include "app/ui/format_dob.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace np {
namespace {

// The display name is joined from the name parts that are given: "Hana" and "Okoye" make "Hana
// Okoye", and with neither part it is "Walk-in Visitor". A test that needs another name overwrites
// it afterwards.
Patient patient(const char *id, std::optional<QString> first, std::optional<QString> last,
                std::optional<QString> dob, std::optional<QString> mrn)
{
    Patient made;
    made.id = QString::fromLatin1(id);
    QStringList parts;
    for (const auto &part : {first, last}) {
        // A missing part is skipped rather than joined as an empty text, which would leave a stray
        // blank in the name.
        if (part)
            parts << *part;
    }
    made.name = parts.isEmpty() ? QStringLiteral("Walk-in Visitor") : parts.join(QLatin1Char(' '));
    // The parts may be moved out from here on, because the loop above has already copied them for
    // the name.
    made.firstName = std::move(first);
    made.lastName = std::move(last);
    made.dob = std::move(dob);
    made.mrn = std::move(mrn);
    return made;
}

// The load order (hana, ivo, jun, walkin, ada) equals none of the expected sort orders, so a
// result left unsorted fails. Ada's small first letter and the mixed capitals of the record
// numbers tell a sort by character code apart from one that ignores case.
RosterEntries roster()
{
    RosterEntries entries;
    // The loop variable is a non-const reference so that the patient can be moved into its entry.
    // The temporary list lives until the loop ends.
    for (Patient &made : QList<Patient>{
             patient("hana", QStringLiteral("Hana"), QStringLiteral("Okoye"), QStringLiteral("1972-05-01"),
                     QStringLiteral("mrn-0108")),
             patient("ivo", QStringLiteral("Ivo"), QStringLiteral("Nakamura"), QStringLiteral("1980-05-01"),
                     QStringLiteral("Mrn-0109")),
             patient("jun", QStringLiteral("Jun"), QStringLiteral("Moss"), QStringLiteral("1966-10-09"),
                     QStringLiteral("MRN-0110")),
             patient("walkin", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
             patient("ada", QStringLiteral("ada"), QStringLiteral("Example"), QStringLiteral("1961-04-12"),
                     QStringLiteral("MRN-0001")),
         })
        entries.push_back(RosterEntry::from(std::move(made)));
    return entries;
}

// The shown list holds positions in the entries, not entries. They mean something only against the
// entries the keys were made from, so a test must use one roster for both.
QStringList idsOf(const RosterEntries &entries, const QList<int> &shown)
{
    QStringList ids;
    for (const int index : shown)
        ids << entries[size_t(index)].patient.id;
    return ids;
}

// The text in what becomes the last part of the test's name, so it must be unique in its suite and
// hold nothing but letters, digits and underscores.
struct FilterCase {
    const char *what;
    const char *name;
    const char *dob;
    const char *mrn;
    QStringList kept; // in the order of the name sort
};

class RosterFilters : public ::testing::TestWithParam<FilterCase> {};

// The sort is left at the query's defaults while the expected lists are in ascending name order,
// so these cases also break if the default sort changes.
TEST_P(RosterFilters, KeepThePatientsEveryFilterMatches)
{
    const FilterCase &c = GetParam();
    const RosterEntries entries = roster();
    RosterQuery query;
    query.name = QString::fromUtf8(c.name);
    query.dob = QString::fromUtf8(c.dob);
    query.mrn = QString::fromUtf8(c.mrn);
    EXPECT_EQ(idsOf(entries, shownRosterEntries(RosterKeys::of(entries), query)), c.kept);
}

// A birth date matches in either form: "05/01" is found in the shown 05/01/1972 and 05/01/1980,
// "1980-05" in the stored 1980-05-01. The filters narrow together. In allThreeAtOnce, "a" drops
// jun (Jun Moss) and the walk-in, "05/01" drops ada, and "mrn-010" fits both mrn-0108 and
// Mrn-0109, which leaves hana and ivo. In oneFilterFailing the name fits jun, but the date
// 10/09/1966 does not, so nothing is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, RosterFilters,
    ::testing::Values(FilterCase{"none", "", "", "", {"walkin", "hana", "ivo", "jun", "ada"}},
                      FilterCase{"nameInAnyCase", "OKO", "", "", {"hana"}},
                      FilterCase{"nameAcrossTheBlank", "hana ok", "", "", {"hana"}},
                      // The key is made of the name parts: a patient known only by its
                      // display name has none to match.
                      FilterCase{"displayNameAloneIsNoKey", "walk", "", "", {}},
                      FilterCase{"dobAsShown", "", "05/01", "", {"hana", "ivo"}},
                      FilterCase{"dobAsStored", "", "1980-05", "", {"ivo"}},
                      FilterCase{"dobInFull", "", "05/01/1980", "", {"ivo"}},
                      FilterCase{"noDobMatchesOnlyAnEmptyFilter", "", "/", "", {"hana", "ivo", "jun", "ada"}},
                      FilterCase{"mrnTypedInUpperCase", "", "", "MRN-01", {"hana", "ivo", "jun"}},
                      FilterCase{"mrnTypedInLowerCase", "", "", "mrn-0110", {"jun"}},
                      FilterCase{"allThreeAtOnce", "a", "05/01", "mrn-010", {"hana", "ivo"}},
                      FilterCase{"oneFilterFailing", "jun", "05/01", "", {}}),
    [](const auto &info) { return std::string(info.param.what); });

struct SortCase {
    const char *what;
    RosterSortField field;
    bool ascending;
    QStringList order;
};

class RosterSort : public ::testing::TestWithParam<SortCase> {};

// The three filters stay empty, so all five patients are kept and nothing but their order is under
// test.
TEST_P(RosterSort, OrdersByTheStoredTextsByCharacterCode)
{
    const SortCase &c = GetParam();
    const RosterEntries entries = roster();
    RosterQuery query;
    query.sortField = c.field;
    query.ascending = c.ascending;
    EXPECT_EQ(idsOf(entries, shownRosterEntries(RosterKeys::of(entries), query)), c.order);
}

// Capitals have lower codes than small letters, so the record numbers run MRN-0001, MRN-0110,
// Mrn-0109, mrn-0108. A sort that ignored case would put hana (0108) second instead of last.
// Stored dates are year first, so comparing them as text gives the order in time, and a missing
// date or number comes first when ascending.
INSTANTIATE_TEST_SUITE_P(
    Cases, RosterSort,
    ::testing::Values(
        // No name parts sort first (the key is a lone blank); capitals come
        // before small letters.
        SortCase{"nameAscending", RosterSortField::name, true, {"walkin", "hana", "ivo", "jun", "ada"}},
        SortCase{"nameDescending", RosterSortField::name, false, {"ada", "jun", "ivo", "hana", "walkin"}},
        SortCase{"dobAscending", RosterSortField::dob, true, {"walkin", "ada", "jun", "hana", "ivo"}},
        SortCase{"dobDescending", RosterSortField::dob, false, {"ivo", "hana", "jun", "ada", "walkin"}},
        SortCase{"mrnAscending", RosterSortField::mrn, true, {"walkin", "ada", "jun", "ivo", "hana"}}),
    [](const auto &info) { return std::string(info.param.what); });

// Whatever a birth date looks like, typing the date as the entry shows it
// finds the entry.
TEST(RosterDobFilter, MatchesTheDateAsShown)
{
    // The raw date doubles as the patient's id, so a failure names the text that caused it. The
    // list mixes a time stamp, surrounding blanks, a date without dashes, plain words, a year
    // below 1000 and a day that February does not have.
    RosterEntries entries;
    for (const char *dob :
         {"1980-05-01T00:00:00Z", " 1972-05-01 ", "19661009", "sometime in May", "0999-12-31", "1980-02-30"})
        entries.push_back(RosterEntry::from(
            patient(dob, QStringLiteral("A"), QStringLiteral("B"), QString::fromUtf8(dob), std::nullopt)));
    // One set of keys serves all the queries below, since the keys depend on the entries and not
    // on the query.
    const RosterKeys keys = RosterKeys::of(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Cutting off the label leaves the date as a reader sees it, whatever form the entry gave
        // it.
        const QString shown = entries[i].dobLine.mid(QStringLiteral("DOB: ").size());
        RosterQuery query;
        // Capitals make the filter prove that it ignores case, which matters for dates kept as
        // words: "sometime in May" is looked for as "SOMETIME IN MAY".
        query.dob = shown.toUpper();
        EXPECT_TRUE(idsOf(entries, shownRosterEntries(keys, query)).contains(entries[i].patient.id))
            << entries[i].patient.id.toStdString() << " shown as " << shown.toStdString();
    }
}

// Keys are made when first needed; a roster loaded after that is filtered by
// its own keys, never by those of the roster it replaced.
TEST(RosterReload, FiltersTheNewRosterByItsOwnKeys)
{
    MyPatientsScreenViewModel screen;
    screen.showLoadedRoster({patient("hana", QStringLiteral("Hana"), QStringLiteral("Okoye"),
                                     QStringLiteral("1972-05-01"), QStringLiteral("mrn-0108"))},
                            nullptr);
    // The "o" is found in "Hana Okoye". Counting the matches needs the keys, so those of the first
    // roster exist before the second one is loaded.
    screen.setNameFilter(QStringLiteral("o"));
    ASSERT_EQ(screen.shownCount(), 1);
    // The sort is set before the reload and the name filter is not set again, so the checks below
    // also show that both outlast a new roster.
    screen.setSortField(QStringLiteral("mrn"));
    screen.showLoadedRoster({patient("ivo", QStringLiteral("Ivo"), QStringLiteral("Nakamura"),
                                     QStringLiteral("1980-05-01"), QStringLiteral("MRN-2")),
                             patient("jun", QStringLiteral("Jun"), QStringLiteral("Moss"),
                                     QStringLiteral("1966-10-09"), QStringLiteral("MRN-1"))},
                            nullptr);
    // Both new names hold an "o" (Ivo Nakamura, Jun Moss), so both stay. Ivo was loaded first, but
    // MRN-1 sorts before MRN-2 and puts jun on top.
    QStringList shown;
    for (int row = 0; row < screen.shownCount(); ++row)
        shown << screen.patients()->entryAt(row).patient.id;
    EXPECT_EQ(shown, (QStringList{"jun", "ivo"}));
    // A filter changed after the reload must look through the new names too: "jun m" spans the
    // blank in "Jun Moss" and leaves one row.
    screen.setNameFilter(QStringLiteral("jun m"));
    ASSERT_EQ(screen.shownCount(), 1);
    EXPECT_EQ(screen.patients()->entryAt(0).patient.id, QStringLiteral("jun"));
}

// The field names are matched with their exact capitals. Any other text gives no value instead of
// falling back to a default field, so the caller has to handle that.
TEST(RosterSortField, ReadsOnlyTheThreeFields)
{
    EXPECT_EQ(rosterSortFieldFrom(QStringLiteral("dob")), RosterSortField::dob);
    EXPECT_EQ(rosterSortFieldFrom(QStringLiteral("mrn")), RosterSortField::mrn);
    EXPECT_EQ(rosterSortFieldFrom(QStringLiteral("name")), RosterSortField::name);
    EXPECT_EQ(rosterSortFieldFrom(QStringLiteral("Name")), std::nullopt);
    EXPECT_EQ(rosterSortFieldFrom(QString()), std::nullopt);
}

struct BadgeCase {
    const char *what;
    std::optional<QString> accessMode;
    std::optional<bool> restrictedFlag;
    std::optional<QString> effectiveEnd;
    std::optional<QString> cutoff;
    // The date the badge names, as stored; none: no badge; "" the placeholder.
    std::optional<QString> date;
};

class RosterBadge : public ::testing::TestWithParam<BadgeCase> {};

// The expected date goes through formatDob, as the badge's own wording would, so these cases
// settle which date is chosen and leave its format to other tests.
TEST_P(RosterBadge, NamesTheEndOfAccessToThePastRecord)
{
    const BadgeCase &c = GetParam();
    Patient made = patient("p", QStringLiteral("Ann"), QStringLiteral("Lee"), std::nullopt, std::nullopt);
    made.assignmentAccessMode = c.accessMode;
    made.patientAccessRestricted = c.restrictedFlag;
    made.assignmentEffectiveAccessEnd = c.effectiveEnd;
    made.assignmentAccessCutoffAt = c.cutoff;
    const RosterEntry entry = RosterEntry::from(made);
    // The unset date has to be ruled out first, because the later branches read its value.
    if (!c.date)
        EXPECT_EQ(entry.restrictionBadge, QString());
    else if (c.date->isEmpty())
        EXPECT_EQ(entry.restrictionBadge, QStringLiteral("Past records to cutoff date"));
    else
        EXPECT_EQ(entry.restrictionBadge, QStringLiteral("Past records to ") + formatDob(*c.date));
}

// With both dates present the effective end, 2026-01-31, wins over the cutoff, 2025-12-31. The
// restricted flag is enough without an access mode, as elseTheCutoff shows. The mode must match in
// its exact capitals: "Historical-Only" with the flag off gives no badge even though an end date
// is there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RosterBadge,
    ::testing::Values(BadgeCase{"effectiveEndFirst", QStringLiteral("historical-only"), std::nullopt,
                                QStringLiteral("2026-01-31"), QStringLiteral("2025-12-31"),
                                QStringLiteral("2026-01-31")},
                      BadgeCase{"elseTheCutoff", std::nullopt, true, std::nullopt,
                                QStringLiteral("2025-12-31"), QStringLiteral("2025-12-31")},
                      BadgeCase{"elseThePlaceholder", QStringLiteral("historical-only"), std::nullopt,
                                std::nullopt, std::nullopt, QString()},
                      // No access at all is not the past-record restriction: no badge.
                      BadgeCase{"noAccessIsNoBadge", QStringLiteral("none"), std::nullopt,
                                QStringLiteral("2026-01-31"), std::nullopt, std::nullopt},
                      BadgeCase{"otherCapitalsAreNoRestriction", QStringLiteral("Historical-Only"), false,
                                QStringLiteral("2026-01-31"), std::nullopt, std::nullopt}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(RosterEntryLines, ShowOnlyWhatTheRecordHolds)
{
    Patient full = patient("full", QStringLiteral("ada"), QStringLiteral("Lee"), QStringLiteral("1961-04-12"),
                           QStringLiteral("mRN-7"));
    // The leading blanks and the small "a" make the avatar depend on both trimming and capitals.
    full.name = QStringLiteral("  ada Lee");
    full.gender = QStringLiteral("female");
    const RosterEntry shown = RosterEntry::from(full);
    EXPECT_EQ(shown.avatar, QStringLiteral("A")) << "trimmed and in capitals";
    EXPECT_EQ(shown.dobLine, QStringLiteral("DOB: 04/12/1961"));
    EXPECT_EQ(shown.mrnLine, QStringLiteral("MRN: mRN-7")) << "as stored";
    EXPECT_EQ(shown.genderLine, QStringLiteral("Gender: female"));

    Patient bare = patient("bare", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // The helper would have named this patient "Walk-in Visitor". A name of blanks leaves no
    // letter for the avatar, which then falls back to "?".
    bare.name = QStringLiteral("   ");
    const RosterEntry empty = RosterEntry::from(bare);
    EXPECT_EQ(empty.avatar, QStringLiteral("?"));
    // A missing value empties the whole line, so no label stands without its text.
    EXPECT_EQ(empty.dobLine, QString());
    EXPECT_EQ(empty.mrnLine, QString());
    EXPECT_EQ(empty.genderLine, QString());

    Patient unreadable = bare;
    // A date that cannot be read is still shown word for word behind the label, not dropped.
    unreadable.dob = QStringLiteral("sometime in May");
    EXPECT_EQ(RosterEntry::from(unreadable).dobLine, QStringLiteral("DOB: sometime in May"));
}

} // namespace
} // namespace np
