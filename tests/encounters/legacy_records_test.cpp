/*
 * Checks how encounter, note, note type and selection records are read from JSON with older or
 * uneven keys, and how they are written back. The readers differ in strictness: a note falls back
 * to defaults for whatever is missing, an encounter insists on an id and a patient, and a
 * selection refuses values of the wrong type. Most tests are tables of small documents with the
 * expected fields or failure beside them. The last test covers the built-in note types and their
 * display order.
 */
#include "app/encounters/encounter.h"
#include "app/encounters/note.h"
#include "app/encounters/note_type.h"
#include "foundation/format_exception.h"
#include "foundation/manual_clock.h"

#include <gtest/gtest.h>

#include <exception>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

Json parsed(const char *text)
{
    return Json::parse(text);
}

// Id, patient and the texts after them are compared as they stand, with "" for an absent value;
// just the encounter id tells absent from empty.
struct NoteCase {
    const char *name;
    const char *json;
    const char *id;
    const char *patientId;
    const char *status;
    const char *revisionType;
    int version;
    const char *encounterId; // nullptr: none
};

class NoteReading : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NoteReading, TakesTheFirstKeyThatSaysSomethingAndNeverFails)
{
    const NoteCase &c = GetParam();
    const Note note = Note::fromJson(parsed(c.json));
    EXPECT_EQ(note.id, QString::fromUtf8(c.id));
    EXPECT_EQ(note.patientId, QString::fromUtf8(c.patientId));
    EXPECT_EQ(note.status, QString::fromUtf8(c.status));
    EXPECT_EQ(note.revisionType, QString::fromUtf8(c.revisionType));
    EXPECT_EQ(note.version, c.version);
    EXPECT_EQ(note.encounterId,
              c.encounterId ? std::optional(QString::fromUtf8(c.encounterId)) : std::nullopt);
}

// An empty or null value counts as absent, so an empty status gives way to note_state, and a null
// id and empty note_id give way to uid. Where both spellings have a value, patient_id p-1 wins
// over patientId p-2. The number 7 becomes the id "7", and ADDENDUM is lowered to addendum.
// Version 4 is kept, while the texts "0" and "x" both end as 1. A list reads like an empty object.
INSTANTIATE_TEST_SUITE_P(
    Documents, NoteReading,
    ::testing::Values(
        NoteCase{
            "NumericIdEmptyStatusAndTextVersion",
            R"({"note_id": 7, "status": "", "note_state": "signed", "revisionType": "ADDENDUM", "version": "0"})",
            "7", "", "signed", "addendum", 1, nullptr},
        NoteCase{"Empty", "{}", "", "", "draft", "original", 1, nullptr},
        NoteCase{"SnakeCaseWins",
                 R"({"id": "n-1", "uid": "u", "patient_id": "p-1", "patientId": "p-2", "encounter_id": "e-1",
                     "version": 4, "revision_type": "Amendment"})",
                 "n-1", "p-1", "draft", "amendment", 4, "e-1"},
        NoteCase{"NullsAndEmptiesFallThrough",
                 R"({"id": null, "note_id": "", "uid": "u-3", "patient_id": null, "patientId": "p-3",
                     "encounter_id": "", "encounterId": "e-3", "version": "x"})",
                 "u-3", "p-3", "draft", "original", 1, "e-3"},
        NoteCase{"NotAnObject", "[1, 2]", "", "", "draft", "original", 1, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NoteReadingDefaults, ClassificationDefaultsAndContentIsIgnored)
{
    const Note note = Note::fromJson(parsed(R"({"id": "n", "content": "secret", "type": "consult"})"));
    EXPECT_EQ(note.setting, QStringLiteral("outpatient"));
    // The document has no intent of its own; its type supplies it, while setting and captureMode
    // take their defaults.
    EXPECT_EQ(note.intent, QStringLiteral("consult"));
    EXPECT_EQ(note.captureMode, QStringLiteral("ambient"));
}

// A null id marks a document that must be refused, and the type is then not looked at.
struct EncounterCase {
    const char *name;
    const char *json;
    const char *id;        // nullptr: the read fails
    const char *failure;   // the failure's text when it fails, or nullptr for any
    const char *type = ""; // expected type when read
};

class EncounterReading : public ::testing::TestWithParam<EncounterCase> {};

TEST_P(EncounterReading, RequiresAnIdAndAPatient)
{
    const EncounterCase &c = GetParam();
    if (c.id == nullptr) {
        try {
            Encounter::fromJson(parsed(c.json));
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test as well.
            FAIL() << "read without failing";
        } catch (const FormatException &error) {
            if (c.failure) {
                EXPECT_STREQ(error.what(), c.failure);
            }
        }
        return;
    }
    const Encounter encounter = Encounter::fromJson(parsed(c.json));
    EXPECT_EQ(encounter.id, QString::fromUtf8(c.id));
    EXPECT_EQ(encounter.type, QString::fromUtf8(c.type));
}

// The whole number 42 becomes the id "42", but 4.5 is refused instead of being rounded. A missing
// type becomes office_visit, whereas an empty one is kept empty. Optional parts are not forgiven
// when present: a bad date or an incomplete selection fails the whole encounter.
INSTANTIATE_TEST_SUITE_P(
    Documents, EncounterReading,
    ::testing::Values(
        EncounterCase{"IntegerEncounterId", R"({"encounter_id": 42, "patient_id": "p"})", "42", nullptr,
                      "office_visit"},
        EncounterCase{"IdWinsOverEncounterId", R"({"id": "a", "encounter_id": "b", "patientId": "p"})", "a",
                      nullptr, "office_visit"},
        EncounterCase{"EmptyTypeStaysEmpty", R"({"id": "a", "patient_id": "p", "type": ""})", "a", nullptr,
                      ""},
        EncounterCase{"NoIdAtAll", R"({"patient_id": "p"})", nullptr, nullptr},
        EncounterCase{"FractionalId", R"({"id": 4.5, "patient_id": "p"})", nullptr, nullptr},
        EncounterCase{"NoPatient", R"({"id": "a"})", nullptr,
                      "Encounter JSON missing required patient identifier"},
        EncounterCase{"UnparsableDate", R"({"id": "a", "patient_id": "p", "date": "yesterday"})", nullptr,
                      nullptr},
        EncounterCase{"BrokenSelection",
                      R"({"id": "a", "patient_id": "p", "noteTypeSelection": {"noteTypeKey": "x"}})", nullptr,
                      nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EncounterWriting, WritesTheCalendarDateAndAlwaysDeletedAt)
{
    ManualClock clock;
    // The manual clock stands still once it is current, so the time taken during the read equals
    // the one asked for afterwards.
    clock.makeCurrent();
    const Encounter read = Encounter::fromJson(parsed(R"({"id": "e", "patient_id": "p"})"));
    EXPECT_EQ(read.createdAt, clock.now().toLocalTime()) << "missing instants are the current time";

    Encounter encounter = read;
    // The afternoon hour must vanish in the output: 15:00 on 4 March is written as 2025-03-04.
    encounter.date = QDateTime(QDate(2025, 3, 4), QTime(15, 0));
    const Json written = encounter.toJson();
    EXPECT_EQ(written.at("date"), "2025-03-04");
    // Absent deleted_at and notes are written as null, while an absent noteTypeSelection is left
    // out altogether.
    EXPECT_TRUE(written.at("deleted_at").is_null());
    EXPECT_TRUE(written.at("notes").is_null());
    EXPECT_FALSE(written.contains("noteTypeSelection"));
    // The ordered JSON type keeps the order of insertion, so this comparison fixes the order of
    // the keys as well as their names.
    std::vector<std::string> keys;
    for (const auto &[key, value] : written.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "patient_id", "primary_provider_id", "date", "type",
                                              "location", "reason", "status", "notes", "created_at",
                                              "updated_at", "deleted_at"}));
    // The first 52 characters end at the "s" after the type, which leaves the later fields out of
    // the comparison.
    EXPECT_EQ(encounter.toString().left(52),
              QStringLiteral("Encounter(id: e, patientId: p, type: office_visit, s"));
}

TEST(NoteTypeReading, LoincThatIsNoObjectFallsBackToTheTopLevel)
{
    // The text "x" cannot supply a code or display, so the display comes from the top level, the
    // system takes its default and the code stays empty. This is a fallback, not a failure.
    const NoteType type =
        NoteType::fromJson(parsed(R"({"note_type_key": "k", "display": "Shown", "loinc": "x"})"));
    EXPECT_EQ(type.noteTypeKey, QStringLiteral("k"));
    EXPECT_EQ(type.loincSystem, QStringLiteral("http://loinc.org"));
    EXPECT_EQ(type.loincCode, QString());
    EXPECT_EQ(type.loincDisplay, QStringLiteral("Shown"));
    EXPECT_EQ(type.defaultGatingMatrixVersion, QStringLiteral("2025.01"));
    // Hints that were not given are not written. Given as a list they are refused, and given as an
    // object they come back unchanged.
    EXPECT_FALSE(type.toJson().contains("linkageHints"));
    EXPECT_THROW(NoteType::fromJson(parsed(R"({"linkageHints": [1]})")), FormatException);
    EXPECT_EQ(NoteType::fromJson(parsed(R"({"linkageHints": {"a": 1}})")).toJson().at("linkageHints"),
              parsed(R"({"a": 1})"));
}

// The locked value is compared just for documents that are expected to be read.
struct SelectionCase {
    const char *name;
    const char *json;
    bool reads;
    bool locked = false;
};

class SelectionReading : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionReading, ConvertsNothing)
{
    const SelectionCase &c = GetParam();
    if (!c.reads) {
        EXPECT_THROW(NoteTypeSelection::fromJson(parsed(c.json)), FormatException);
        return;
    }
    const NoteTypeSelection selection = NoteTypeSelection::fromJson(parsed(c.json));
    EXPECT_EQ(selection.locked, c.locked);
    // Eight keys are written even for the shortest accepted document. That one has four base
    // fields and loinc, so locked, lockedAt and selectedBy are added in writing.
    EXPECT_EQ(selection.toJson().size(), 8u);
}

// Holds four fields without braces or a trailing comma. Adjacent literals are joined, so what
// follows must begin with a comma or close the object.
#define SELECTION_BASE                                                                                       \
    R"("noteTypeKey": "ed-note", "shape": "DocumentReference", "profileUrl": "u", "gatingMatrixVersion": "2025.01")"

// The code 1 as a number and locked as "yes" are refused, since neither is converted. A missing
// locked reads as false, but a missing loinc is an error.
INSTANTIATE_TEST_SUITE_P(
    Documents, SelectionReading,
    ::testing::Values(
        SelectionCase{"Complete",
                      "{" SELECTION_BASE R"(, "loinc": {"code": "1", "display": "d"}, "locked": true,
                                                         "lockedAt": "2026-01-05T09:30:00.000Z", "selectedBy": "c"})",
                      true, true},
        SelectionCase{"WithoutLockedIsOpen",
                      "{" SELECTION_BASE R"(, "loinc": {"code": "1", "display": "d"}})", true},
        SelectionCase{"WithoutLoinc", "{" SELECTION_BASE "}", false},
        SelectionCase{"NumericCode", "{" SELECTION_BASE R"(, "loinc": {"code": 1, "display": "d"}})", false},
        SelectionCase{"TextLocked",
                      "{" SELECTION_BASE R"(, "loinc": {"code": "1", "display": "d"}, "locked": "yes"})",
                      false},
        SelectionCase{"Empty", "{}", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NoteTypeCatalogue, FallbackHasTenTypesAndSortingKeepsUnknownOnesInOrder)
{
    const QList<NoteType> fallback = buildFallbackNoteTypes();
    ASSERT_EQ(fallback.size(), 10);
    EXPECT_EQ(fallback.first().noteTypeKey, QStringLiteral("consultation-note"));
    // These checks go by position, so moving an entry in the fallback list breaks them even when
    // its content is right.
    EXPECT_EQ(
        fallback[8].profileUrl,
        QStringLiteral("http://hl7.org/fhir/us/core/StructureDefinition/us-core-diagnosticreport-note"));
    EXPECT_EQ(fallback[2].profileUrl,
              QStringLiteral("http://hl7.org/fhir/us/core/StructureDefinition/us-core-documentreference"));

    auto typed = [](const char *key) {
        NoteType type;
        type.noteTypeKey = QString::fromUtf8(key);
        return type;
    };
    // The two known types are given in reverse of their display order, with the unknown X and Y
    // between and after them. Sorting puts consultation-note before laboratory-report and moves X
    // and Y to the end, with X still ahead of Y.
    const QList<NoteType> input{typed("laboratory-report"), typed("X"), typed("consultation-note"),
                                typed("Y")};
    QStringList keys;
    for (const NoteType &type : sortNoteTypesByDisplayOrder(input))
        keys << type.noteTypeKey;
    EXPECT_EQ(keys, (QStringList{"consultation-note", "laboratory-report", "X", "Y"}));
    EXPECT_EQ(input.first().noteTypeKey, QStringLiteral("laboratory-report"))
        << "the input is left as it was";
}

} // namespace
} // namespace np::test
