/*
 * Checks how patient notes documents are read from JSON: workspace pages, their entries, and
 * snapshots of signed notes. Most cases take a valid document from the support builders, change
 * one thing, and compare the exact refusal message, so they also fix which rule answers when
 * several could. refusalOf() turns a refusal or an acceptance into a string for the tables. The
 * remaining tests cover what the readers and the notes list rest on: the one-line text rule, route
 * completeness, the encoded size count, the newest-first order and the names of the statuses.
 */
#include "app/patient_notes/patient_notes_documents.h"
#include "app/patient_notes/patient_notes_json_rules.h"
#include "foundation/format_exception.h"
#include "tests/support/patient_notes_documents.h"
#include "tests/support/signature_documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using namespace test;

// These two form the reader's scope, passed beside the document to the fromJson() calls. A page,
// draft route or snapshot that names another patient or organization is refused, and only the
// source block inside a snapshot may differ.
const QString kPatient = QString::fromLatin1(kNotesPatientId);
const QString kOrganization = QString::fromLatin1(kNotesOrganizationId);

// Catches FormatException alone. Any other exception, such as one thrown by the JSON library on a
// wrong type, escapes and fails the test, so the readers must check types before they convert
// values.
std::string refusalOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const FormatException &error) {
        return error.what();
    }
    return "accepted";
}

// The order signed, canonical, legacy matters: the reading test picks entries by index, and a
// refusal case breaks the entry at index 1.
Json threeKindsPage()
{
    return patientNotesPageJson(Json::array({signedEntryJson("note-a"), canonicalDraftEntryJson("note-b"),
                                             legacyDraftEntryJson("note-c")}),
                                "next_page-2");
}

std::string pageRefusal(const Json &page)
{
    return refusalOf([&] { PatientNotesWorkspacePage::fromJson(page, kOrganization, kPatient); });
}

// Also shows that a kind fills only its own route: a signed entry has neither, and the two draft
// kinds have one each.
TEST(PatientNotesPage, ReadsEachKindOfEntryInTheServersOrder)
{
    const auto page = PatientNotesWorkspacePage::fromJson(threeKindsPage(), kOrganization, kPatient);
    EXPECT_EQ(page.patientId, kPatient);
    EXPECT_EQ(page.nextCursor, QStringLiteral("next_page-2"));
    // Must stop the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(page.entries.size(), 3);

    const auto &signedEntry = page.entries[0];
    EXPECT_EQ(signedEntry.kind, PatientNoteWorkspaceEntryKind::signed_);
    EXPECT_EQ(signedEntry.listItem.noteId, QStringLiteral("note-a"));
    EXPECT_EQ(signedEntry.listItem.authorId, QStringLiteral("author-1"));
    EXPECT_EQ(signedEntry.listItem.authorLabel, QStringLiteral("Dr. Ada Quill"));
    EXPECT_EQ(signedEntry.listItem.title, QStringLiteral("Progress note"));
    // The last argument of QTime is milliseconds, so the expected instant is 05:06:07.089 UTC. A
    // reader that dropped the fraction or took local time would fail here.
    EXPECT_EQ(signedEntry.listItem.documentedAt, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
    EXPECT_EQ(signedEntry.listItem.status, PatientNoteListStatus::signed_);
    EXPECT_FALSE(signedEntry.canonicalDraft || signedEntry.legacyDraft);

    const auto &canonical = page.entries[1];
    EXPECT_EQ(canonical.kind, PatientNoteWorkspaceEntryKind::canonicalDraft);
    ASSERT_TRUE(canonical.canonicalDraft);
    // The extra parentheses keep the commas between the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(*canonical.canonicalDraft,
              (PatientCanonicalDraftRoute{"note-b", kPatient, "enc-11", kOrganization, "progress-note",
                                          "2026.1", 3, "rev-31"}));
    EXPECT_TRUE(canonical.canonicalDraft->isComplete());
    EXPECT_FALSE(canonical.legacyDraft);

    const auto &legacy = page.entries[2];
    EXPECT_EQ(legacy.kind, PatientNoteWorkspaceEntryKind::legacyDraft);
    ASSERT_TRUE(legacy.legacyDraft);
    EXPECT_EQ(*legacy.legacyDraft,
              (PatientLegacyDraftRoute{"note-c", kPatient, kOrganization, 4, QStringLiteral("dictation")}));
    // This entry comes without a date, which must stay an empty optional and not turn into an
    // invalid or made-up QDateTime.
    EXPECT_FALSE(legacy.listItem.documentedAt);

    Json last = threeKindsPage();
    // The last page says null under a key that is still present, and that reads as no cursor. An
    // empty string is refused instead, as the CursorEmpty row shows.
    last["nextCursor"] = nullptr;
    EXPECT_FALSE(PatientNotesWorkspacePage::fromJson(last, kOrganization, kPatient).nextCursor);
}

// A page is all or nothing: one entry with an unknown kind refuses the page, and no shorter list
// is returned.
TEST(PatientNotesPage, RefusesEachBrokenRuleWithItsMessage)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        std::string expected;
    };
    const std::string invalidPage = "Patient notes workspace page is invalid.";
    const std::string invalidCursor = "Patient notes workspace cursor is invalid.";
    // Some rows look alike but meet different rules. "patient-8" is good text in the wrong scope,
    // while "patient-7 " fails as text because of its trailing space. The offset +00:00 names the
    // same instant as Z and is still refused, and 2026-02-30 has the right form but is no day.
    const Case cases[] = {
        {"ExtraKey", [](Json &j) { j["extra"] = 1; },
         "patient notes workspace page has an unsupported shape."},
        {"MissingKey", [](Json &j) { j.erase("asOf"); },
         "patient notes workspace page has an unsupported shape."},
        {"NotAnObject", [](Json &j) { j = Json::array(); },
         "patient notes workspace page must be an object."},
        {"OtherSchema", [](Json &j) { j["schemaVersion"] = "patient-notes-workspace-v2"; }, invalidPage},
        {"OtherPatient", [](Json &j) { j["patientId"] = "patient-8"; }, invalidPage},
        {"OtherOrganization", [](Json &j) { j["organizationId"] = "org-4"; }, invalidPage},
        {"PatientNotText", [](Json &j) { j["patientId"] = "patient-7 "; }, "page patient id is invalid."},
        {"OrganizationNotText", [](Json &j) { j["organizationId"] = 3; }, "page organization id is invalid."},
        {"EntriesNotAList", [](Json &j) { j["entries"] = Json::object(); }, invalidPage},
        {"CursorTooLong", [](Json &j) { j["nextCursor"] = std::string(1201, 'a'); }, invalidCursor},
        {"CursorEmpty", [](Json &j) { j["nextCursor"] = ""; }, invalidCursor},
        {"CursorPlus", [](Json &j) { j["nextCursor"] = "abc+def"; }, invalidCursor},
        {"CursorNumber", [](Json &j) { j["nextCursor"] = 12; }, invalidCursor},
        {"AsOfWithOffset", [](Json &j) { j["asOf"] = "2026-03-05T10:00:00+00:00"; },
         "page as-of is invalid."},
        {"AsOfNotADate", [](Json &j) { j["asOf"] = "2026-02-30T10:00:00Z"; }, "page as-of is invalid."},
        {"FirstBadEntryFailsThePage", [](Json &j) { j["entries"][1]["kind"] = "note"; },
         "Patient notes entry kind is unsupported."},
    };
    for (const Case &c : cases) {
        // Every row starts from a new page, since the changes would otherwise pile up and an early
        // one would hide the later ones.
        Json page = threeKindsPage();
        c.change(page);
        EXPECT_EQ(pageRefusal(page), c.expected) << c.name;
    }
}

// Tries both sides of the bound: 1199 letters and an underscore make 1200 characters, which are
// read in full, and 1201 are refused. The underscore also shows that the allowed set goes beyond
// letters and digits.
TEST(PatientNotesPage, CursorAtItsLengthBound)
{
    Json page = threeKindsPage();
    page["nextCursor"] = std::string(1199, 'a') + "_";
    EXPECT_EQ(PatientNotesWorkspacePage::fromJson(page, kOrganization, kPatient).nextCursor->size(), 1200);
    page["nextCursor"] = std::string(1201, '-');
    EXPECT_EQ(pageRefusal(page), "Patient notes workspace cursor is invalid.");
}

// Json() is null, which the readers would refuse as not being an object. Getting the scope message
// instead proves that the scope is judged first, so a caller's bad argument is not blamed on the
// server's document.
TEST(PatientNotesPage, ReaderScopeIsCheckedBeforeTheDocument)
{
    // The three scopes are an empty organization, a patient with a leading space and a patient
    // with a line break. They break the same text rule that ids inside a document must keep.
    for (const auto &[organization, patient] :
         {std::pair{QString(), kPatient}, std::pair{kOrganization, QStringLiteral(" patient-7")},
          std::pair{kOrganization, QStringLiteral("patient\n7")}}) {
        const std::string expected = "Patient notes reader scope is invalid.";
        EXPECT_EQ(refusalOf([&] { PatientNotesWorkspacePage::fromJson(Json(), organization, patient); }),
                  expected);
        EXPECT_EQ(refusalOf([&] { PatientNotesWorkspaceEntry::fromJson(Json(), organization, patient); }),
                  expected);
        EXPECT_EQ(refusalOf([&] { PatientSignedNoteSnapshot::fromJson(Json(), organization, patient); }),
                  expected);
    }
}

// The keys of an entry depend on its kind. A signed entry must carry canonicalDraft even when it
// has no route, while a canonical draft may not carry lifecycle at all, not even as null.
TEST(PatientNotesEntry, RefusesEachBrokenRuleWithItsMessage)
{
    struct Case {
        const char *name;
        Json entry;
        std::function<void(Json &)> change;
        std::string expected;
    };
    // The three valid documents are built once and copied into the rows. The row
    // SignedWithDraftRoute borrows the route from the canonical one, which is why its lambda
    // captures by reference.
    const Json signedNote = signedEntryJson("note-a");
    const Json canonical = canonicalDraftEntryJson("note-b");
    const Json legacy = legacyDraftEntryJson("note-c");
    const std::string canonicalMismatch = "Canonical draft identity does not match scope.";
    const std::string legacyMismatch = "Legacy draft identity does not match scope.";
    // Versions must be positive JSON integers, so 3.0, "3", true and 0 are refused alike. Entered
    // in error has to be said in both the status and the lifecycle, and either one alone is
    // refused. Ids that are good text but differ from the list item or the scope get the mismatch
    // message, whereas malformed ids get a message of their own.
    const Case cases[] = {
        {"NotAnObject", signedNote, [](Json &j) { j = "signed"; }, "patient notes entry must be an object."},
        {"KindMissing", signedNote, [](Json &j) { j.erase("kind"); }, "entry kind is invalid."},
        {"KindUnknown", signedNote, [](Json &j) { j["kind"] = "addendum"; },
         "Patient notes entry kind is unsupported."},
        {"SignedWithoutDraftKey", signedNote, [](Json &j) { j.erase("canonicalDraft"); },
         "patient notes entry has an unsupported shape."},
        {"SignedWithDraftRoute", signedNote,
         [&](Json &j) { j["canonicalDraft"] = canonical["canonicalDraft"]; },
         "Signed entry cannot include a draft route."},
        {"SignedEnteredInErrorNotSaid", signedNote,
         [](Json &j) { j["listItem"]["status"] = "enteredInError"; }, "Signed entry lifecycle is invalid."},
        {"SignedSaysEnteredInError", signedNote, [](Json &j) { j["lifecycle"]["enteredInError"] = true; },
         "Signed entry lifecycle is invalid."},
        {"SignedAsDraft", signedNote, [](Json &j) { j["listItem"]["status"] = "draft"; },
         "Signed entry lifecycle is invalid."},
        {"LifecycleNull", signedNote, [](Json &j) { j["lifecycle"] = nullptr; },
         "lifecycle must be an object."},
        {"LifecycleExtraKey", signedNote, [](Json &j) { j["lifecycle"]["amended"] = false; },
         "lifecycle has an unsupported shape."},
        {"SupersededNotBoolean", signedNote, [](Json &j) { j["lifecycle"]["superseded"] = 0; },
         "superseded is invalid."},
        {"CanonicalSigned", canonical, [](Json &j) { j["listItem"]["status"] = "signed"; },
         "Canonical draft status is invalid."},
        {"CanonicalWithLifecycle", canonical, [](Json &j) { j["lifecycle"] = nullptr; },
         "patient notes entry has an unsupported shape."},
        {"CanonicalVersionFloat", canonical, [](Json &j) { j["canonicalDraft"]["noteVersion"] = 3.0; },
         "Canonical draft note version is invalid."},
        {"CanonicalVersionText", canonical, [](Json &j) { j["canonicalDraft"]["noteVersion"] = "3"; },
         "Canonical draft note version is invalid."},
        {"CanonicalVersionZero", canonical, [](Json &j) { j["canonicalDraft"]["noteVersion"] = 0; },
         "Canonical draft note version is invalid."},
        {"CanonicalVersionBoolean", canonical, [](Json &j) { j["canonicalDraft"]["noteVersion"] = true; },
         "Canonical draft note version is invalid."},
        {"CanonicalEncounterBlank", canonical, [](Json &j) { j["canonicalDraft"]["encounterId"] = " "; },
         "canonical draft encounter id is invalid."},
        {"CanonicalProfileVersionMissing", canonical,
         [](Json &j) { j["canonicalDraft"].erase("profileVersion"); },
         "canonical draft route has an unsupported shape."},
        {"CanonicalRevisionLeadingDot", canonical,
         [](Json &j) { j["canonicalDraft"]["revisionId"] = ".rev"; },
         "Signed note revision identity is invalid."},
        {"CanonicalRevisionTooLong", canonical,
         [](Json &j) { j["canonicalDraft"]["revisionId"] = std::string(256, 'r'); },
         "Signed note revision identity is invalid."},
        {"CanonicalOtherNote", canonical, [](Json &j) { j["canonicalDraft"]["noteId"] = "note-z"; },
         canonicalMismatch},
        {"CanonicalOtherPatient", canonical, [](Json &j) { j["canonicalDraft"]["patientId"] = "patient-8"; },
         canonicalMismatch},
        {"CanonicalOtherOrganization", canonical,
         [](Json &j) { j["canonicalDraft"]["organizationId"] = "org-4"; }, canonicalMismatch},
        {"LegacySigned", legacy, [](Json &j) { j["listItem"]["status"] = "amended"; },
         "Legacy draft status is invalid."},
        {"LegacyVersionZero", legacy, [](Json &j) { j["legacyDraft"]["noteVersion"] = 0; },
         "Legacy draft route is invalid."},
        {"LegacyCaptureModeBlank", legacy, [](Json &j) { j["legacyDraft"]["captureMode"] = ""; },
         "Legacy draft route is invalid."},
        {"LegacyNoteIdNotText", legacy, [](Json &j) { j["legacyDraft"]["noteId"] = nullptr; },
         "legacy draft note id is invalid."},
        {"LegacyOtherNote", legacy, [](Json &j) { j["legacyDraft"]["noteId"] = "note-z"; }, legacyMismatch},
        {"LegacyOtherOrganization", legacy, [](Json &j) { j["legacyDraft"]["organizationId"] = "org-4"; },
         legacyMismatch},
        {"ItemExtraKey", signedNote, [](Json &j) { j["listItem"]["pinned"] = true; },
         "patient notes list item has an unsupported shape."},
        {"ItemAuthorBlank", signedNote, [](Json &j) { j["listItem"]["authorId"] = ""; },
         "Patient notes author identity is invalid."},
        {"ItemNoteIdWithTab", signedNote, [](Json &j) { j["listItem"]["noteId"] = "note\ta"; },
         "note id is invalid."},
        {"ItemAuthorLabelEndsInNoBreakSpace", signedNote,
         [](Json &j) { j["listItem"]["authorLabel"] = "Dr. Ada Quill\u00a0"; }, "author label is invalid."},
        {"ItemTitleLeadingBlank", signedNote, [](Json &j) { j["listItem"]["title"] = " Progress note"; },
         "note title is invalid."},
        {"ItemTitleLeadingIdeographicSpace", signedNote,
         [](Json &j) { j["listItem"]["title"] = "\u3000Progress note"; }, "note title is invalid."},
        {"ItemTitleTwoLines", signedNote, [](Json &j) { j["listItem"]["title"] = "Progress\nnote"; },
         "note title is invalid."},
        {"ItemDocumentedAtZeroOffset", signedNote,
         [](Json &j) { j["listItem"]["documentedAt"] = "2026-03-04T05:06:07+00:00"; },
         "documented at is invalid."},
        {"ItemDocumentedAtLowerZ", signedNote,
         [](Json &j) { j["listItem"]["documentedAt"] = "2026-03-04T05:06:07z"; },
         "documented at is invalid."},
        {"ItemMineText", signedNote, [](Json &j) { j["listItem"]["mine"] = "false"; }, "mine is invalid."},
        {"ItemStatusNumber", signedNote, [](Json &j) { j["listItem"]["status"] = 1; },
         "Patient notes status is invalid."},
        {"ItemStatusUnknown", signedNote, [](Json &j) { j["listItem"]["status"] = "final"; },
         "Patient notes status is unsupported."},
    };
    for (const Case &c : cases) {
        // The row is const and the change works in place, so it needs a copy.
        Json entry = c.entry;
        c.change(entry);
        EXPECT_EQ(refusalOf([&] { PatientNotesWorkspaceEntry::fromJson(entry, kOrganization, kPatient); }),
                  c.expected)
            << c.name;
    }
}

// The counterpart of the refusals: these inputs lie close to a rule without breaking it, so a
// reader made stricter by mistake fails here.
TEST(PatientNotesEntry, AcceptsWhatTheRulesAllow)
{
    struct Case {
        const char *name;
        Json entry;
        std::function<void(Json &)> change;
    };
    // The revision row sits on the length bound: the 7 characters of "R0._:-z" and 248 nines make
    // 255, while the refusal table shows that 256 is too long. The punctuation is legal after the
    // first character, though a leading dot is not.
    const Case cases[] = {
        {"EnteredInErrorSaidTwice", signedEntryJson("note-a", "enteredInError"), [](Json &) {}},
        {"AmendedAndSuperseded", signedEntryJson("note-a", "amended"),
         [](Json &j) { j["lifecycle"]["superseded"] = true; }},
        {"NoAuthorNorDate", signedEntryJson("note-a"),
         [](Json &j) {
             // Null is how an unknown author is stated. An empty string in the same place is
             // refused, as the row ItemAuthorBlank shows, so the two must not be merged.
             j["listItem"]["authorId"] = nullptr;
             j["listItem"]["documentedAt"] = nullptr;
         }},
        {"TitleWithInnerSpacesAndDelete", signedEntryJson("note-a"),
         [](Json &j) { j["listItem"]["title"] = "Été  \u00a0 note \x7f \u65e5\u672c"; }},
        {"TitleOfOneCharacter", signedEntryJson("note-a"), [](Json &j) { j["listItem"]["title"] = "x"; }},
        {"LegacyWithoutCaptureMode", legacyDraftEntryJson("note-c", std::nullopt), [](Json &) {}},
        {"RevisionOfEveryAllowedCharacter", canonicalDraftEntryJson("note-b"),
         [](Json &j) { j["canonicalDraft"]["revisionId"] = "R0._:-z" + std::string(248, '9'); }},
    };
    for (const Case &c : cases) {
        Json entry = c.entry;
        c.change(entry);
        EXPECT_EQ(refusalOf([&] { PatientNotesWorkspaceEntry::fromJson(entry, kOrganization, kPatient); }),
                  "accepted")
            << c.name;
    }
}

// This rule decides whether ids, labels and titles are usable. Spaces inside the text may repeat,
// but none may stand at either end, and that includes Unicode spaces such as U+202F and the line
// separator U+2028. Tab is refused in the middle too, while the delete character passes.
TEST(PatientNotesText, OneLineWithoutControlsOrOuterSpace)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("a"), true},
        {QStringLiteral("Dr. Ada  Quill"), true},
        {QString::fromUtf8("\u65e5\u672c"), true},
        {QString::fromUtf8("a\u0085"), true}, // NEXT LINE is no pattern space
        {QStringLiteral("a\x7f"), true},
        {QString(), false},
        {QStringLiteral(" "), false},
        {QStringLiteral(" a"), false},
        {QStringLiteral("a "), false},
        {QStringLiteral("a\tb"), false},
        {QString::fromUtf8("a\u2028"), false},
        {QChar(0xfeff) + QStringLiteral("a"), false}, // fromUtf8 would drop this one
        {QString::fromUtf8("a\u202f"), false},
    };
    // The text is added to the failure message because the rows have no names; several of them
    // differ only by a character that does not show.
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(isPatientNotesText(text), expected) << text.toStdString();
}

TEST(PatientNotesRoutes, CompletenessNeedsEveryTextAndAVersion)
{
    // The smallest complete route: one-letter texts and version 1. The initializer goes by the
    // order of the fields, so reordering them in the struct would silently move these values.
    const PatientCanonicalDraftRoute canonical{"n", "p", "e", "o", "pr", "1", 1, "r"};
    EXPECT_TRUE(canonical.isComplete());
    auto noVersion = canonical;
    noVersion.noteVersion = 0;
    auto blankProfile = canonical;
    // The profile is not empty here, only followed by a space. Completeness therefore needs the
    // full text rule and not just a check for emptiness.
    blankProfile.profileId = QStringLiteral("pr ");
    EXPECT_FALSE(noVersion.isComplete());
    EXPECT_FALSE(blankProfile.isComplete());

    // A missing capture mode does not make a legacy route incomplete, in line with the entry
    // LegacyWithoutCaptureMode, which is accepted.
    const PatientLegacyDraftRoute legacy{"n", "p", "o", 2, std::nullopt};
    EXPECT_TRUE(legacy.isComplete());
    auto noOrganization = legacy;
    noOrganization.organizationId.clear();
    EXPECT_FALSE(noOrganization.isComplete());
}

// Uses the matching scope, so a scope message in a case comes from the changed document and not
// from the arguments.
std::string snapshotRefusal(const Json &snapshot)
{
    return refusalOf([&] { PatientSignedNoteSnapshot::fromJson(snapshot, kOrganization, kPatient); });
}

// One document is changed step by step here, so the later reads still carry the amended status,
// the other source and the superseded flag set at the start.
TEST(SignedNoteSnapshot, ReadsTheSignedText)
{
    Json json = signedNoteSnapshotJson("Plan:\n- rest", "amended");
    // The source names a patient and an organization other than the reader's, which is allowed
    // there. The same values at the top level would be refused as a scope mismatch.
    json["source"]["patientId"] = "patient-old";
    json["source"]["organizationId"] = "org-old";
    json["lifecycle"]["superseded"] = true;
    const auto snapshot = PatientSignedNoteSnapshot::fromJson(json, kOrganization, kPatient);
    EXPECT_EQ(snapshot.noteId, QString::fromLatin1(kSignedNoteId));
    EXPECT_EQ(snapshot.patientId, kPatient);
    EXPECT_EQ(snapshot.revisionId, QString::fromLatin1(kSignedRevisionId));
    EXPECT_EQ(snapshot.contentFingerprint, QString::fromLatin1(kSignedContentFingerprint));
    // The line break survives in the content. Note text does not follow the one-line rule that ids
    // and titles keep.
    EXPECT_EQ(snapshot.content, QStringLiteral("Plan:\n- rest"));
    // The source is judged by whoever uses the snapshot.
    EXPECT_EQ(snapshot.source, (PatientSignedNoteSource{"patient-old", "org-old", 5}));
    EXPECT_EQ(snapshot.status, PatientNoteListStatus::amended);
    // The first flag is entered in error and the second superseded. An amended note may be
    // superseded, but the first flag has to agree with the status.
    EXPECT_EQ(snapshot.lifecycle, (PatientSignedNoteLifecycle{false, true}));
    EXPECT_FALSE(snapshot.signatureAppearance);
    EXPECT_TRUE(snapshot.hasValidImmutableIdentity());

    json["signatureAppearance"] = signedSignatureAppearanceJson();
    json["narrativeFormat"] = "markdown";
    const auto signedWithAppearance = PatientSignedNoteSnapshot::fromJson(json, kOrganization, kPatient);
    ASSERT_TRUE(signedWithAppearance.signatureAppearance);
    EXPECT_EQ(signedWithAppearance.signatureAppearance->displayName, QStringLiteral("Demo Clinician"));
    // An explicit null means that there is no appearance. An empty object is refused instead, as
    // the row SignatureNotASnapshot shows.
    json["signatureAppearance"] = nullptr;
    EXPECT_FALSE(PatientSignedNoteSnapshot::fromJson(json, kOrganization, kPatient).signatureAppearance);

    // An empty note is a valid one. Only content that is not text, such as null, is refused.
    Json empty = signedNoteSnapshotJson("");
    EXPECT_TRUE(PatientSignedNoteSnapshot::fromJson(empty, kOrganization, kPatient).content.isEmpty());
}

// The expected texts separate a value that is malformed from one that is merely unsuitable.
// "final" is no known status, while "draft" is known but cannot belong to a signed note, and the
// two get different messages.
TEST(SignedNoteSnapshot, RefusesEachBrokenRuleWithItsMessage)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        std::string expected;
    };
    const std::string shape = "signed note snapshot has an unsupported shape.";
    const std::string scope = "Signed note snapshot scope does not match.";
    // "org 3 " fails as text because of its last space, before the scope is compared, whereas
    // "org-4" is good text and fails on the scope. A source version of 5.0 is refused although it
    // equals 5, since the number must be written as an integer.
    const Case cases[] = {
        {"NotAnObject", [](Json &j) { j = nullptr; }, "signed note snapshot must be an object."},
        {"ExtraKey", [](Json &j) { j["encounterId"] = "enc-1"; }, shape},
        {"MissingKey", [](Json &j) { j.erase("signedAt"); }, shape},
        {"OtherSchema", [](Json &j) { j["schemaVersion"] = "patient-notes-workspace-v1"; },
         "Signed note snapshot schema is unsupported."},
        {"NoteIdBlank", [](Json &j) { j["noteId"] = ""; }, "snapshot note id is invalid."},
        {"PatientIdNotText", [](Json &j) { j["patientId"] = 7; }, "snapshot patient id is invalid."},
        {"OtherPatient", [](Json &j) { j["patientId"] = "patient-8"; }, scope},
        {"OtherOrganization", [](Json &j) { j["organizationId"] = "org-4"; }, scope},
        {"OrganizationNotText", [](Json &j) { j["organizationId"] = "org 3 "; },
         "snapshot organization id is invalid."},
        {"RevisionWithSlash", [](Json &j) { j["revisionId"] = "rev/1"; },
         "Signed note revision identity is invalid."},
        {"FingerprintUpperCase",
         [](Json &j) {
             // The fingerprint keeps its length and digits and changes only in letter case, so the
             // comparison form is lower case. The row has meaning only while the sample
             // fingerprint contains at least one letter.
             j["contentFingerprint"] = QString::fromLatin1(kSignedContentFingerprint).toUpper().toStdString();
         },
         "Signed note content fingerprint is invalid."},
        {"FingerprintShort", [](Json &j) { j["contentFingerprint"] = "abc"; },
         "Signed note content fingerprint is invalid."},
        {"ContentNull", [](Json &j) { j["content"] = nullptr; }, "Signed note snapshot content is invalid."},
        {"NarrativeFormatNull", [](Json &j) { j["narrativeFormat"] = nullptr; },
         "Signed note narrative format is unsupported."},
        {"NarrativeFormatHtml", [](Json &j) { j["narrativeFormat"] = "html"; },
         "Signed note narrative format is unsupported."},
        {"SignedAtLocal", [](Json &j) { j["signedAt"] = "2026-03-04T05:06:07"; },
         "snapshot signed at is invalid."},
        {"SourceExtraKey", [](Json &j) { j["source"]["encounterId"] = nullptr; },
         "signed note source has an unsupported shape."},
        {"SourceNotAnObject", [](Json &j) { j["source"] = "patient-7"; },
         "signed note source must be an object."},
        {"SourceCaptureModeBlank", [](Json &j) { j["source"]["captureMode"] = " "; },
         "Signed note source capture mode is invalid."},
        {"SourceVersionFloat", [](Json &j) { j["source"]["noteVersion"] = 5.0; },
         "Signed note source version is invalid."},
        {"SourceVersionNegative", [](Json &j) { j["source"]["noteVersion"] = -5; },
         "Signed note source version is invalid."},
        {"SourcePatientBlank", [](Json &j) { j["source"]["patientId"] = ""; },
         "signed note source patient id is invalid."},
        {"SourceOrganizationMissingText", [](Json &j) { j["source"]["organizationId"] = nullptr; },
         "signed note source organization id is invalid."},
        {"StatusNumber", [](Json &j) { j["status"] = 2; }, "Patient notes status is invalid."},
        {"StatusUnknown", [](Json &j) { j["status"] = "final"; }, "Patient notes status is unsupported."},
        {"StatusDraft", [](Json &j) { j["status"] = "draft"; }, "Signed note snapshot status is invalid."},
        {"EnteredInErrorNotSaid", [](Json &j) { j["status"] = "enteredInError"; },
         "Signed note snapshot lifecycle is invalid."},
        {"LifecycleMissing", [](Json &j) { j["lifecycle"] = nullptr; }, "lifecycle must be an object."},
        {"SignatureNotASnapshot", [](Json &j) { j["signatureAppearance"] = Json::object(); },
         "Invalid signed signature."},
    };
    for (const Case &c : cases) {
        // A new valid snapshot per row leaves the row's own change as the only reason for the
        // refusal.
        Json snapshot = signedNoteSnapshotJson();
        c.change(snapshot);
        EXPECT_EQ(snapshotRefusal(snapshot), c.expected) << c.name;
    }
    // Without a narrative format the note is plain text.
    EXPECT_EQ(snapshotRefusal(signedNoteSnapshotJson()), "accepted");
}

// The snapshot whose compact JSON (the signature aside) is `bytes` long,
// with escapes and text beyond ASCII in its content so that the count is
// the encoded one.
Json snapshotOfEncodedSize(std::size_t bytes)
{
    const std::string lead = "Line one\n\t\"quoted\" \\ caf\xc3\xa9 \x01 \xe2\x9c\x93 ";
    Json json = signedNoteSnapshotJson(lead);
    // Measured with the lead already in place, so the escapes are included and only plain padding
    // is left to add.
    const std::size_t base = json.dump().size();
    // Each added letter takes one byte in the output. With a base of 700 and a target of 1000, for
    // example, 300 letters are appended. The target must not be below the base, because the
    // unsigned subtraction would wrap to a huge length.
    json["content"] = lead + std::string(bytes - base, 'a');
    return json;
}

// Goes to the limit itself and one byte past it, so an off-by-one in the comparison shows on one
// side or the other.
TEST(SignedNoteSnapshot, SizeLimitCountsTheEncodedDocumentWithoutTheSignature)
{
    constexpr auto limit = std::size_t(PatientSignedNoteSnapshot::maxEncodedBytes);
    Json atLimit = snapshotOfEncodedSize(limit);
    // Confirms the size with the real writer first. If the helper missed its target, the verdicts
    // below would say nothing about the limit, so the test stops here.
    ASSERT_EQ(atLimit.dump().size(), limit);
    // The frozen signature, however large its image, does not count.
    atLimit["signatureAppearance"] = signedSignatureAppearanceJson();
    EXPECT_EQ(snapshotRefusal(atLimit), "accepted");

    // Has no signature, so all of its bytes count, and the single byte over the limit is what gets
    // it refused.
    Json over = snapshotOfEncodedSize(limit + 1);
    ASSERT_EQ(over.dump().size(), limit + 1);
    EXPECT_EQ(snapshotRefusal(over), "Signed note snapshot is too large.");
}

// compactJsonBytes() gives the size of the compact text, and dump() is the measure it must match
// byte for byte. The size limit on snapshots is only as exact as this agreement.
TEST(SignedNoteSnapshot, EncodedSizeIsWhatTheWriterWrites)
{
    // Chosen for spots where a count easily drifts: the largest unsigned 64-bit number, fractions
    // and exponents, negative zero, short and long control escapes, a slash that stays unescaped,
    // a four-byte character, and empty or nested containers with an escaped key.
    const Json cases[] = {
        Json(nullptr),
        Json(true),
        Json(false),
        Json(0),
        Json(-1234567890123),
        Json(std::uint64_t(18446744073709551615ULL)),
        Json(0.1),
        Json(-2.5e-300),
        Json(1e21),
        Json(""),
        Json("\x7f\x1f\b\f\n\r\t\"\\/ \xf0\x9f\x98\x80"),
        Json::array(),
        Json::object(),
        Json::parse(R"({"a":[1,{"b":[]},{}],"c\n":{"d":null,"e":[true,false,"x"]},"f":-0.0})"),
    };
    for (const Json &json : cases)
        EXPECT_EQ(patient_notes_json::compactJsonBytes(json), json.dump().size()) << json.dump();

    // The skipped member comes first, and ordered_json keeps it there. Its comma must go with it:
    // what remains is {"a":1}, which is 7 bytes, and a leftover comma would make 8.
    Json withSkipped = Json::parse(R"({"signatureAppearance":{"x":1},"a":1})");
    EXPECT_EQ(patient_notes_json::compactJsonBytes(withSkipped, "signatureAppearance"),
              Json::parse(R"({"a":1})").dump().size());
    // With its only member skipped, the object still counts its two braces.
    Json onlySkipped = Json::parse(R"({"signatureAppearance":1})");
    EXPECT_EQ(patient_notes_json::compactJsonBytes(onlySkipped, "signatureAppearance"), 2u);
}

// Sets only the two fields that the order depends on, the date and the note id.
PatientNoteListItem item(const char *noteId, std::optional<QDateTime> documentedAt)
{
    PatientNoteListItem value;
    value.noteId = QString::fromLatin1(noteId);
    value.documentedAt = std::move(documentedAt);
    return value;
}

// Three rules apply in turn: later dates come first, equal dates go by note id, and notes without
// a date follow all dated ones, again by id.
TEST(NewestPatientNotes, DatedNewestFirstThenByNoteId)
{
    const QDateTime early(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    const QDateTime late(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    // The input is shuffled so that each rule has work to do. "z" and "B" share the late date, "m"
    // and "c" the early one, and "b", "a" and "A" have none, which gives B z, then c m, then A a
    // b.
    const QList<PatientNoteListItem> items = {
        item("b", std::nullopt), item("m", early), item("a", std::nullopt), item("z", late),
        item("B", late),         item("c", early), item("A", std::nullopt),
    };
    const auto ordered = newestPatientNotes(items);
    QStringList ids;
    for (const auto &entry : ordered)
        ids << entry.noteId;
    // Code-unit order puts upper case before lower case.
    EXPECT_EQ(ids, (QStringList{"B", "z", "c", "m", "A", "a", "b"}));
    EXPECT_EQ(items.first().noteId, QStringLiteral("b")); // the argument is untouched
    EXPECT_TRUE(newestPatientNotes({}).isEmpty());
}

// Keeps the two spellings of a status apart. The wire name, such as enteredInError, is the form
// the JSON documents carry, while the label "Entered in error" is text for people, so rewording a
// label must not touch the wire name.
TEST(PatientNoteListStatus, WireNamesAndLabels)
{
    const std::tuple<PatientNoteListStatus, const char *, const char *> cases[] = {
        {PatientNoteListStatus::draft, "draft", "Draft"},
        {PatientNoteListStatus::signed_, "signed", "Signed"},
        {PatientNoteListStatus::amended, "amended", "Amended"},
        {PatientNoteListStatus::enteredInError, "enteredInError", "Entered in error"},
    };
    // Covers the four statuses named in this table. A status added to the enum needs a row of its
    // own, because the loop does not notice a missing one.
    for (const auto &[status, wire, label] : cases) {
        EXPECT_EQ(patientNoteListStatusWireName(status), QLatin1String(wire));
        EXPECT_EQ(patientNoteListStatusLabel(status), QLatin1String(label));
    }
}

} // namespace
} // namespace np
