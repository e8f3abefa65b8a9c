// The addendum target page reader and the one way of writing its instants.

#include "app/workspace/addendum_targets.h"
#include "foundation/format_exception.h"
#include "tests/support/draft_documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::addendumTargetDocument;
using test::addendumTargetsDocument;

// Turns acceptance into a bool for the table below. Only FormatException counts as a refusal;
// another exception type escapes and fails the test.
bool reads(const Json &document)
{
    try {
        CanonicalAddendumTargetsPage::fromJson(document);
    } catch (const FormatException &error) {
        // An empty message also means that a refusal cannot carry content from the page into a
        // log.
        EXPECT_STREQ(error.what(), ""); // every refusal is the same, empty message
        return false;
    }
    return true;
}

// The change edits a valid page in place or replaces it outright, and read tells whether the
// result must still be accepted.
struct PageCase {
    const char *name;
    std::function<void(Json &)> change;
    bool read;
};

class AddendumTargetsPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(AddendumTargetsPage, OneRuleAtATime)
{
    Json document = addendumTargetsDocument(3, "cursor-2");
    // The unchanged page has to read first; otherwise a refusal after the change would prove
    // nothing about the rule under test.
    ASSERT_TRUE(reads(document));
    GetParam().change(document);
    EXPECT_EQ(reads(document), GetParam().read);
}

// Returns a reference into the document, so assigning through it edits the page; it must not be
// kept across a change to the notes list.
Json &note(Json &d, int i = 0)
{
    return d["notes"][std::size_t(i)];
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AddendumTargetsPage,
    ::testing::Values(
        PageCase{"OtherSchema", [](Json &d) { d["schemaVersion"] = "canonical-addendum-targets-v2"; }, false},
        PageCase{"TwentyNotes", [](Json &d) { d = addendumTargetsDocument(20, "c"); }, true},
        PageCase{"TwentyOneNotes", [](Json &d) { d = addendumTargetsDocument(21, "c"); }, false},
        PageCase{"NotesNotAList", [](Json &d) { d["notes"] = Json::object(); }, false},
        PageCase{"EmptyLastPage", [](Json &d) { d = addendumTargetsDocument(0); }, true},
        PageCase{"EmptyPageWithCursor", [](Json &d) { d = addendumTargetsDocument(0, "c"); }, false},
        PageCase{"NoCursor", [](Json &d) { d.erase("nextCursor"); }, true},
        PageCase{"CursorOf1600", [](Json &d) { d["nextCursor"] = std::string(1600, 'c'); }, true},
        PageCase{"CursorOf1601", [](Json &d) { d["nextCursor"] = std::string(1601, 'c'); }, false},
        PageCase{"CursorWithPadding", [](Json &d) { d["nextCursor"] = "Y3Vyc29y="; }, false},
        PageCase{"EmptyCursor", [](Json &d) { d["nextCursor"] = ""; }, false},
        PageCase{"NoteIdOf101", [](Json &d) { d["noteId"] = std::string(101, 'n'); }, false},
        PageCase{"BlankPatient", [](Json &d) { d["patientId"] = " "; }, false},
        PageCase{"NoOrganization", [](Json &d) { d.erase("organizationId"); }, false},
        PageCase{"AsOfWithoutFraction", [](Json &d) { d["asOf"] = "2026-03-04T05:06:07Z"; }, false},
        PageCase{"AsOfWithOffset", [](Json &d) { d["asOf"] = "2026-03-04T05:06:07.089+00:00"; }, false},
        PageCase{"AsOfLowerCase", [](Json &d) { d["asOf"] = "2026-03-04t05:06:07.089z"; }, false},
        PageCase{"AsOfWithZeroMicroseconds", [](Json &d) { d["asOf"] = "2026-03-04T05:06:07.089000Z"; },
                 false},
        PageCase{"AsOfWithMicroseconds", [](Json &d) { d["asOf"] = "2026-03-04T05:06:07.089001Z"; }, true},
        PageCase{"AsOfOnAnImpossibleDay", [](Json &d) { d["asOf"] = "2026-02-29T05:06:07.089Z"; }, false},
        PageCase{"SignedAtAsOf", [](Json &d) { note(d)["signedAt"] = d["asOf"]; }, true},
        PageCase{"SignedOneMillisecondLater",
                 [](Json &d) { note(d)["signedAt"] = "2026-03-04T05:06:07.090Z"; }, false},
        PageCase{"DocumentedOneMicrosecondLater",
                 [](Json &d) { note(d)["documentedAt"] = "2026-03-04T05:06:07.089001Z"; }, false},
        PageCase{"NoteNotAnObject", [](Json &d) { d["notes"].push_back("target-9"); }, false},
        PageCase{"SameNoteTwice", [](Json &d) { note(d, 1)["noteId"] = "target-0"; }, false},
        PageCase{"CandidateIsThePagesNote", [](Json &d) { note(d)["noteId"] = "note-9"; }, false},
        PageCase{"Title200", [](Json &d) { note(d)["title"] = std::string(200, 't'); }, true},
        PageCase{"Title201", [](Json &d) { note(d)["title"] = std::string(201, 't'); }, false},
        PageCase{"BlankTitle", [](Json &d) { note(d)["title"] = "   "; }, false},
        PageCase{"OtherAuthorship", [](Json &d) { note(d)["authorship"] = "other"; }, false},
        PageCase{"OtherRevisionType", [](Json &d) { note(d)["revisionType"] = "amendment"; }, false},
        PageCase{"EligibleAsText", [](Json &d) { note(d)["eligible"] = "true"; }, false},
        PageCase{"FamilyVersionZero", [](Json &d) { note(d)["familyVersion"] = 0; }, false},
        PageCase{"FamilyVersionText", [](Json &d) { note(d)["familyVersion"] = "1"; }, false},
        PageCase{"FamilyVersionWithFraction", [](Json &d) { note(d)["familyVersion"] = 1.0; }, false},
        PageCase{"FamilyVersionNull", [](Json &d) { note(d)["familyVersion"] = nullptr; }, true},
        PageCase{"NoFamilyVersion", [](Json &d) { note(d).erase("familyVersion"); }, true},
        PageCase{"CandidateIdWithDot", [](Json &d) { note(d)["noteId"] = "target.0"; }, false},
        PageCase{"SignedAtWithoutMilliseconds", [](Json &d) { note(d)["signedAt"] = "2026-03-02T09:30:00Z"; },
                 false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AddendumTargetsPage, ReadsThePage)
{
    Json document = addendumTargetsDocument(2, "cursor-2");
    // Gives the second note no version while the first keeps 1, so both outcomes are checked on
    // one page.
    document["notes"][1]["familyVersion"] = nullptr;
    const auto page = CanonicalAddendumTargetsPage::fromJson(document);
    EXPECT_EQ(page.noteId(), u"note-9"_s);
    EXPECT_EQ(page.patientId(), u"pat-1"_s);
    EXPECT_EQ(page.organizationId(), u"org-1"_s);
    // Comparing the written text covers parsing and formatting together.
    EXPECT_EQ(page.asOf().toText(), u"2026-03-04T05:06:07.089Z"_s);
    EXPECT_EQ(page.nextCursor(), u"cursor-2"_s);
    // Guards the indexing below, since reading past the end of the list would be undefined.
    ASSERT_EQ(page.notes().size(), 2);
    const CanonicalAddendumTarget &first = page.notes()[0];
    EXPECT_EQ(first.noteId(), u"target-0"_s);
    EXPECT_EQ(first.title(), u"Progress note 0"_s);
    EXPECT_EQ(first.authorship(), CanonicalAddendumTarget::Authorship::mine);
    EXPECT_EQ(first.familyVersion(), 1);
    EXPECT_TRUE(first.eligible());
    EXPECT_EQ(first.signedAt().toDateTime(), QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC));
    EXPECT_EQ(page.notes()[1].authorship(), CanonicalAddendumTarget::Authorship::careTeam);
    // A JSON null arrives as an empty optional, not as zero, which the reader refuses as a
    // version.
    EXPECT_FALSE(page.notes()[1].familyVersion());
    // The text form is the bare type name, so printing a page reveals no patient, note or
    // organization id.
    EXPECT_EQ(page.toString(), u"CanonicalAddendumTargetsPage"_s);
}

TEST(CanonicalInstant, ReadsOnlyTheOneWayOfWritingEachInstant)
{
    // The fraction has three digits, or six when the last three are not all zero, so an instant
    // has a single spelling. The list also reaches before 1970, to a leap day and to both ends of
    // the four-digit years.
    for (const char *text :
         {"2026-03-04T05:06:07.000Z", "2026-03-04T05:06:07.089Z", "2026-03-04T05:06:07.089123Z",
          "1969-12-31T23:59:59.999999Z", "2024-02-29T00:00:00.000Z", "0001-01-01T00:00:00.000Z",
          "9999-12-31T23:59:59.999Z"}) {
        const auto instant = CanonicalInstant::parse(QString::fromLatin1(text));
        ASSERT_TRUE(instant) << text;
        // Writing the parsed instant must give back the same text, which shows that no digit was
        // lost or added.
        EXPECT_EQ(instant->toText(), QString::fromLatin1(text));
    }
    // Several of these name a real instant in another spelling: .089000 is the same moment as .089
    // and is refused for its surplus zeros. Others name no valid time, such as hour 24, second 60
    // or 29 February 2023. The superscript one checks that a digit-like character outside ASCII
    // does not pass as a digit.
    for (const char *text :
         {"2026-03-04T05:06:07Z", "2026-03-04T05:06:07.08Z", "2026-03-04T05:06:07.0890Z",
          "2026-03-04T05:06:07.089000Z", "2026-03-04T05:06:07.089+00:00", "2026-03-04 05:06:07.089Z",
          "2026-03-04T05:06:07.089z", "2026-03-04T24:00:00.000Z", "2026-03-04T05:06:60.000Z",
          "2023-02-29T00:00:00.000Z", "+2026-03-04T05:06:07.089Z", "2026-03-04T05:06:07.089\u00b9Z", ""}) {
        // Decoded as UTF-8 because the superscript one takes two bytes, which Latin-1 would turn
        // into two characters.
        EXPECT_FALSE(CanonicalInstant::parse(QString::fromUtf8(text))) << text;
    }
}

TEST(CanonicalInstant, OrdersToTheMicrosecond)
{
    const auto at = *CanonicalInstant::parse(u"2026-03-04T05:06:07.089Z"_s);
    // One microsecond after the instant above, a difference that a comparison in milliseconds
    // would lose.
    const auto later = *CanonicalInstant::parse(u"2026-03-04T05:06:07.089001Z"_s);
    const auto earlier = *CanonicalInstant::parse(u"1969-12-31T23:59:59.999999Z"_s);
    EXPECT_LT(at, later);
    EXPECT_LT(earlier, at);
    // One microsecond before the epoch counts as -1, so times before 1970 are negative and still
    // sort correctly.
    EXPECT_EQ(earlier.microsecondsSinceEpoch(), -1);
    // QDateTime holds milliseconds, so the conversion must round down. Here -1 microsecond becomes
    // -1 millisecond, 23:59:59.999; cutting toward zero would give midnight of 1 January 1970, a
    // later moment than the instant itself.
    EXPECT_EQ(earlier.toDateTime(), QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
}

} // namespace
} // namespace np
