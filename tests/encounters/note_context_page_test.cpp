/*
 * Checks how ClinicalNoteContextPage::fromJson reads one page of a patient's earlier notes and
 * which pages it refuses. The tests start from the valid page of demoPage, alter it as JSON and
 * then parse it, so a case departs from a good page only by its own change. One test compares
 * parsed values field by field, while two parameterised suites share PageCase and expect either no
 * exception or a FormatException. Several limits are tested from both sides across those suites,
 * such as 20 notes read and 21 refused.
 */
#include "app/encounters/clinical_note_context_page.h"
#include "foundation/format_exception.h"
#include "tests/support/note_context_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The first page of the demo patient: twelve valid notes and a next cursor.
Json demoPage()
{
    // The contract is a temporary that ends with this statement, so the page is copied into the
    // return value first. Callers can change their copy without touching another test's page.
    return *NoteContextContract().page(QStringLiteral("enc-1"));
}

// Builds count notes with distinct note and encounter ids, newest first, so that the length alone
// decides a case. Keep count at 21 or below: the day is 30 - i without padding, so index 20 gives
// 2025-12-10 but index 21 would give the malformed 2025-12-9.
Json notesOf(int count)
{
    // An explicit array keeps the result a list even for a count of zero; a default Json would be
    // null.
    Json notes = Json::array();
    for (int i = 0; i < count; ++i) {
        // All these days lie before the demo page's asOf of 2026-01-05, and they fall as i grows
        // because a note documented later than its predecessor is refused.
        const std::string stamp = "2025-12-" + std::to_string(30 - i) + "T10:00:00.000Z";
        notes.push_back(
            NoteContextContract::note(QStringLiteral("note-x%1").arg(i), QStringLiteral("enc-x%1").arg(i),
                                      QString::fromStdString(stamp), QString::fromStdString(stamp)));
    }
    return notes;
}

TEST(ClinicalNoteContextPage, ReadsTheDocumentAsTheServerWritesIt)
{
    Json document = demoPage();
    // The outer spaces must survive parsing, although a title of nothing but blanks is refused.
    document["notes"][0]["title"] = "  Follow-up visit  ";
    // Two notes get different authorships so that isMine is seen to be true for one and false for
    // the other.
    document["notes"][0]["authorship"] = "mine";
    document["notes"][1]["authorship"] = "care_team";
    const ClinicalNoteContextPage page = ClinicalNoteContextPage::fromJson(document);

    EXPECT_EQ(page.encounterId(), QStringLiteral("enc-1"));
    EXPECT_EQ(page.patientId(), QStringLiteral("patient-1"));
    EXPECT_EQ(page.organizationId(), QStringLiteral("org-demo"));
    EXPECT_EQ(page.asOf(), QDateTime(QDate(2026, 1, 5), QTime(8, 30), Qt::UTC));
    EXPECT_EQ(page.nextCursor(), QStringLiteral("after-12"));
    // A wrong count must stop the test here, since the lines below take the first two notes.
    ASSERT_EQ(page.notes().size(), 12);
    const PreviousClinicalNote &first = page.notes().first();
    EXPECT_EQ(first.noteId(), QStringLiteral("note-p1-01"));
    EXPECT_EQ(first.encounterId(), QStringLiteral("enc-old-p1-1"));
    // The two times of this note lie 45 minutes apart, so mixing up the documentation and signing
    // keys would show.
    EXPECT_EQ(first.documentedAt(), QDateTime(QDate(2026, 1, 4), QTime(8, 30), Qt::UTC));
    EXPECT_EQ(first.signedAt(), QDateTime(QDate(2026, 1, 4), QTime(9, 15), Qt::UTC));
    EXPECT_EQ(first.title(), QStringLiteral("  Follow-up visit  ")) << "kept as written";
    EXPECT_TRUE(first.isMine());
    EXPECT_FALSE(page.notes()[1].isMine());
    ASSERT_EQ(first.history().size(), 2);
    EXPECT_EQ(first.history()[0].category(), QStringLiteral("past_medical_history"));
    EXPECT_EQ(first.history()[0].text(), QStringLiteral("Hypertension since 2015, controlled."));
    // Going through the label checks the parsed category key and its display text in one step.
    EXPECT_EQ(clinicalHistoryCategoryLabel(first.history()[1].category()), QStringLiteral("Allergies"));
    EXPECT_EQ(first.toString(), QStringLiteral("PreviousClinicalNote")) << "no patient data in logs";
}

// One variation of the demo page: change edits the document in place, and name becomes the
// readable part of the generated test name.
struct PageCase {
    const char *name;
    std::function<void(Json &)> change;
};

class AcceptedPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(AcceptedPage, IsRead)
{
    Json document = demoPage();
    GetParam().change(document);
    // The parsed page is dropped; reaching the end without an exception is the whole expectation.
    EXPECT_NO_THROW(ClinicalNoteContextPage::fromJson(document));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AcceptedPage,
    ::testing::Values(
        PageCase{"equal documentation times",
                 [](Json &d) { d["notes"][1]["documentedAt"] = d["notes"][0]["documentedAt"]; }},
        PageCase{"equal documentation times the other way round",
                 [](Json &d) {
                     // Together with the case above this puts the same tie in both orders. A
                     // reader that broke ties by note id, for instance, would refuse one of them.
                     d["notes"][0]["documentedAt"] = d["notes"][1]["documentedAt"];
                     std::swap(d["notes"][0], d["notes"][1]);
                 }},
        PageCase{"a note signed exactly at asOf", [](Json &d) { d["notes"][0]["signedAt"] = d["asOf"]; }},
        PageCase{"categories in another order",
                 [](Json &d) { std::reverse(d["historyCategories"].begin(), d["historyCategories"].end()); }},
        PageCase{"a cursor of 1,600 characters", [](Json &d) { d["nextCursor"] = std::string(1600, 'a'); }},
        PageCase{"no cursor", [](Json &d) { d.erase("nextCursor"); }},
        PageCase{"a null cursor", [](Json &d) { d["nextCursor"] = nullptr; }},
        PageCase{"no notes and no cursor",
                 [](Json &d) {
                     // Both edits are needed, because an empty list that still carries the demo
                     // cursor is refused.
                     d["notes"] = Json::array();
                     d["nextCursor"] = nullptr;
                 }},
        PageCase{"twenty notes", [](Json &d) { d["notes"] = notesOf(20); }},
        PageCase{"a note without history", [](Json &d) { d["notes"][0]["history"] = Json::array(); }},
        PageCase{"keys of a later version",
                 [](Json &d) {
                     // An unknown key is added at each of three levels, the page, a note and a
                     // history entry, since tolerance at one level does not prove it at the
                     // others.
                     d["generatedBy"] = "context-service";
                     d["notes"][0]["specialty"] = "cardiology";
                     d["notes"][0]["history"][0]["source"] = "patient";
                 }}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores here, and names must stay unique
        // within the suite after the replacement. "a cursor of 1,600 characters" becomes
        // "a_cursor_of_1_600_characters".
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(uchar(c)); }, '_');
        return name;
    });

class RefusedPage : public ::testing::TestWithParam<PageCase> {};

// Only FormatException passes. An exception of the JSON library escaping from fromJson, for
// example on a missing key or a wrong type, would fail the case.
TEST_P(RefusedPage, IsAFormatError)
{
    Json document = demoPage();
    GetParam().change(document);
    EXPECT_THROW(ClinicalNoteContextPage::fromJson(document), FormatException);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedPage,
    ::testing::Values(
        PageCase{"schema version 2", [](Json &d) { d["schemaVersion"] = "clinical-note-context-v2"; }},
        PageCase{"no schema version", [](Json &d) { d.erase("schemaVersion"); }},
        PageCase{"21 notes", [](Json &d) { d["notes"] = notesOf(21); }},
        PageCase{"notes not a list", [](Json &d) { d["notes"] = Json::object(); }},
        PageCase{"nine categories", [](Json &d) { d["historyCategories"].erase(d["historyCategories"].end() - 1); }},
        PageCase{"a category twice", [](Json &d) { d["historyCategories"][9] = d["historyCategories"][0]; }},
        PageCase{"an eleventh category", [](Json &d) { d["historyCategories"].push_back("past_medical_history"); }},
        PageCase{"a category outside the ten", [](Json &d) { d["historyCategories"][9] = "surgical_notes"; }},
        PageCase{"asOf on February 30", [](Json &d) { d["asOf"] = "2026-02-30T08:30:00.000Z"; }},
        PageCase{"asOf without milliseconds", [](Json &d) { d["asOf"] = "2026-01-05T08:30:00Z"; }},
        PageCase{"asOf with an offset", [](Json &d) { d["asOf"] = "2026-01-05T08:30:00.000+00:00"; }},
        PageCase{"asOf with microseconds", [](Json &d) { d["asOf"] = "2026-01-05T08:30:00.000001Z"; }},
        PageCase{"asOf not text", [](Json &d) { d["asOf"] = 1767601800000; }},
        PageCase{"a note of the encounter itself", [](Json &d) { d["notes"][3]["encounterId"] = "enc-1"; }},
        PageCase{"a note signed 1 ms after asOf", [](Json &d) { d["notes"][0]["signedAt"] = "2026-01-05T08:30:00.001Z"; }},
        PageCase{"a note documented after asOf",
                 [](Json &d) {
                     // The signing time moves along, so the note is not signed before it was
                     // documented. Both times end up 1 ms past the asOf of 08:30:00.000.
                     d["notes"][0]["documentedAt"] = "2026-01-05T08:30:00.001Z";
                     d["notes"][0]["signedAt"] = "2026-01-05T08:30:00.001Z";
                 }},
        PageCase{"a note documented later than the one before it",
                 [](Json &d) { std::swap(d["notes"][4], d["notes"][5]); }},
        PageCase{"a note id twice", [](Json &d) { d["notes"][7]["noteId"] = d["notes"][2]["noteId"]; }},
        PageCase{"a cursor without notes", [](Json &d) { d["notes"] = Json::array(); }},
        PageCase{"a cursor of 1,601 characters", [](Json &d) { d["nextCursor"] = std::string(1601, 'a'); }},
        PageCase{"an empty cursor", [](Json &d) { d["nextCursor"] = ""; }},
        PageCase{"a cursor with a dot", [](Json &d) { d["nextCursor"] = "after.12"; }},
        PageCase{"a cursor ending in a line break", [](Json &d) { d["nextCursor"] = "after-12\n"; }},
        PageCase{"a patient id that is not an identifier", [](Json &d) { d["patientId"] = "patient 1"; }},
        PageCase{"an organisation id of 101 characters", [](Json &d) { d["organizationId"] = std::string(101, 'o'); }},
        PageCase{"no encounter id", [](Json &d) { d.erase("encounterId"); }},
        PageCase{"a null patient id", [](Json &d) { d["patientId"] = nullptr; }},
        PageCase{"a note id ending in a line break", [](Json &d) { d["notes"][0]["noteId"] = "note-p1-01\n"; }},
        PageCase{"a blank title", [](Json &d) { d["notes"][0]["title"] = " \t "; }},
        PageCase{"an empty note text", [](Json &d) { d["notes"][0]["text"] = ""; }},
        PageCase{"another authorship", [](Json &d) { d["notes"][0]["authorship"] = "author"; }},
        PageCase{"a signing time without milliseconds", [](Json &d) { d["notes"][2]["signedAt"] = "2026-01-01T09:15:00Z"; }},
        PageCase{"a history category outside the ten", [](Json &d) { d["notes"][0]["history"][0]["category"] = "diet"; }},
        PageCase{"a blank history text", [](Json &d) { d["notes"][0]["history"][1]["text"] = "  "; }},
        PageCase{"history not a list", [](Json &d) { d["notes"][0]["history"] = "none"; }},
        PageCase{"a note that is not an object", [](Json &d) { d["notes"][0] = "note-p1-01"; }},
        PageCase{"a list instead of a page", [](Json &d) { d = Json::array({d}); }}),
    [](const auto &info) {
        // Case names that differ only in punctuation or spaces would collide here, so new ones
        // need different words or digits.
        std::string name = info.param.name;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(uchar(c)); }, '_');
        return name;
    });

} // namespace
} // namespace np::test
