// The records the sign-off and the draft controller build from a draft: the
// addendum relationship, sign requests and the signed-result test, the
// billing successor rules, import placements and draft operations.

#include "app/workspace/addendum.h"
#include "app/workspace/draft_operation.h"
#include "app/workspace/draft_workspace.h"
#include "app/workspace/import_disposition.h"
#include "app/workspace/sign_request.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "tests/support/draft_documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::addendumDraftDocument;
using test::draftWorkspaceDocument;

// A document that cannot be read throws here, before the rule under test is reached. The case
// tables therefore change values held in two places together, such as noteId and revision.noteId.
CanonicalDraftWorkspace read(const Json &document)
{
    return CanonicalDraftWorkspace::fromJson(document);
}

// Runs the closure and folds its outcome into one string, so a single comparison checks both the
// exception type and its message. The prefix "format: " or "argument: " names the type and
// "(built)" means that nothing was thrown. Other exceptions pass through and fail the test.
std::string constructionError(const std::function<void()> &build)
{
    try {
        build();
    } catch (const FormatException &error) {
        return std::string("format: ") + error.what();
    } catch (const std::invalid_argument &error) {
        return std::string("argument: ") + error.what();
    }
    return "(built)";
}

TEST(CanonicalAddendum, TrimsTheSummaryAndBoundsItAfterTrimming)
{
    // Four characters of blanks. With them on both sides the raw summary is 2008 characters long
    // and still accepted, because the limit of 2000 applies to what trimming leaves.
    const QString padding = u"  \n\t"_s;
    EXPECT_EQ(CanonicalAddendum(u"note-0"_s, padding + QString(2000, u'r') + padding).reason().size(), 2000);
    // One character more than the limit after trimming, so the padding plays no part in the
    // refusal.
    EXPECT_EQ(constructionError([&] { CanonicalAddendum(u"note-0"_s, padding + QString(2001, u'r')); }),
              "format: Unsupported addendum relationship");
    EXPECT_EQ(CanonicalAddendum(u"note-0"_s, u"  Why  "_s).reason(), u"Why"_s);
}

TEST(CanonicalAddendum, TargetIsAnIdentifierOfAtMost100Characters)
{
    // The longest target that is accepted. The list below starts one character above it and goes
    // on with a blank, a dot, an empty target and a letter outside ASCII.
    EXPECT_EQ(constructionError([] { CanonicalAddendum(QString(100, u'n'), u"Why"_s); }), "(built)");
    for (const QString &target : {QString(101, u'n'), u"note 1"_s, u"note.1"_s, u""_s, u"nöte"_s}) {
        EXPECT_EQ(constructionError([&] { CanonicalAddendum(target, u"Why"_s); }),
                  "format: Unsupported addendum relationship");
    }
}

TEST(CanonicalAddendum, WritesItsRelationshipOnlyWithASummary)
{
    EXPECT_EQ(CanonicalAddendum(u"note-0"_s, u" Corrected dose. "_s).toJson().dump(),
              R"({"type":"addendum","targetNoteId":"note-0","reason":"Corrected dose."})");
    // Three blanks trim to an empty summary. The refusal is an argument error that asks for the
    // summary, unlike the format error for a summary that is too long.
    EXPECT_EQ(constructionError([] { CanonicalAddendum(u"note-0"_s, u"   "_s).toJson(); }),
              "argument: Review the addendum summary");
}

TEST(CanonicalAddendum, MatchesTheSameTargetAndSummary)
{
    const CanonicalAddendum addendum(u"note-0"_s, u"Why"_s);
    // Both sides are trimmed when they are built, so " Why " and "Why" are the same relationship.
    // A different target or summary breaks the match, and so does having no addendum to compare
    // with.
    EXPECT_TRUE(addendum.matches(CanonicalAddendum(u"note-0"_s, u" Why "_s)));
    EXPECT_FALSE(addendum.matches(CanonicalAddendum(u"note-2"_s, u"Why"_s)));
    EXPECT_FALSE(addendum.matches(CanonicalAddendum(u"note-0"_s, u"Why not"_s)));
    EXPECT_FALSE(addendum.matches(std::nullopt));
    // The text form gives the type name alone, without the target or the clinical summary.
    EXPECT_EQ(addendum.toString(), u"CanonicalAddendum"_s);
}

TEST(CanonicalSignRequest, BodyOfAnOriginalNote)
{
    // No addendum is passed and the draft is an original note, so the body ends without a
    // "revision" member. The 4 is the signature preference version; version, revision id and
    // fingerprint come from the draft.
    const CanonicalSignRequest request(std::nullopt, read(draftWorkspaceDocument()), 4);
    // The comparison covers the exact bytes, so the order of the members counts as well as their
    // values.
    EXPECT_EQ(request.body().toStdString(),
              R"({"signaturePreferenceVersion":4,"canonicalReview":{"noteVersion":3,"revisionId":"rev-3",)"
              R"("contentFingerprint":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},)"
              R"("attestations":{"noteAccurate":true},"applyChartUpdates":false})");
    EXPECT_EQ(request.noteId(), u"note-1"_s);
    EXPECT_EQ(request.noteVersion(), 3);
    EXPECT_FALSE(request.addendum());
    EXPECT_EQ(request.toString(), u"CanonicalSignRequest"_s);
}

TEST(CanonicalSignRequest, BodyOfAnAddendumTakesTheSavedRelationshipUnlessGivenOne)
{
    const auto draft = read(addendumDraftDocument("Corrected the medication list."));
    // The part shared by both bodies. It stops after a comma, and the expectations append the
    // "revision" member and the closing brace.
    const std::string review =
        R"({"signaturePreferenceVersion":0,"canonicalReview":{"noteVersion":3,"revisionId":"rev-3",)"
        R"("contentFingerprint":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},)"
        R"("attestations":{"noteAccurate":true},"applyChartUpdates":false,)";
    EXPECT_EQ(
        CanonicalSignRequest(std::nullopt, draft, 0).body().toStdString(),
        review
            + R"("revision":{"type":"addendum","targetNoteId":"note-0","reason":"Corrected the medication list."}})");
    // Same target as the saved relationship but another summary: the one passed in wins over the
    // one in the draft. Another target would be refused here, as the MovedSavedTarget case shows.
    const CanonicalSignRequest edited(CanonicalAddendum(u"note-0"_s, u"Corrected the dose."_s), draft, 0);
    EXPECT_EQ(
        edited.body().toStdString(),
        review + R"("revision":{"type":"addendum","targetNoteId":"note-0","reason":"Corrected the dose."}})");
    // An original note signed as an addendum of another note.
    const CanonicalSignRequest chosen(CanonicalAddendum(u"note-7"_s, u"Late entry."_s),
                                      read(draftWorkspaceDocument()), 0);
    EXPECT_EQ(chosen.addendum()->targetNoteId(), u"note-7"_s);
}

// One way to ask for a signature on an addendum draft. The change is applied to the document
// before it is read. Without an addendum the request falls back on the relationship saved in the
// draft. The expected error is in the form constructionError returns, with "(built)" for a request
// that is accepted.
struct SignRefusalCase {
    const char *name;
    std::function<void(Json &)> change;
    std::optional<std::pair<const char *, const char *>> addendum; // target, reason
    qint64 preferenceVersion;
    const char *error;
};

class SignRequestRefusal : public ::testing::TestWithParam<SignRefusalCase> {};

TEST_P(SignRequestRefusal, RefusesWithTheFirstFailingRule)
{
    const SignRefusalCase &c = GetParam();
    Json document = addendumDraftDocument("Corrected the medication list.");
    c.change(document);
    const auto draft = read(document);
    // The addendum is built inside the closure too, so a refusal by its own constructor would show
    // up in the compared string instead of escaping from the test.
    EXPECT_EQ(constructionError([&] {
                  std::optional<CanonicalAddendum> addendum;
                  if (c.addendum)
                      addendum.emplace(QString::fromUtf8(c.addendum->first),
                                       QString::fromUtf8(c.addendum->second));
                  CanonicalSignRequest(addendum, draft, c.preferenceVersion);
              }),
              c.error);
}

// The order in which the rules apply is part of the expectation: a missing summary is reported
// first, then an incomplete or no longer editable draft or a negative preference version, and last
// a changed target.
const char kIncomplete[] = "argument: A complete saved draft must be reviewed before signing";
const char kPreserve[] = "argument: Preserve the saved addendum target";
const char kSummary[] = "argument: Review the addendum summary";

// For cases in which the document stays as the helper made it and the other parameters make the
// difference.
void noChange(Json &) {}

// Two cases break several rules at once to pin the order. EmptySummaryBeforeIncomplete lacks the
// summary, is incomplete and passes version -1, yet reports the summary. IncompleteBeforeTarget is
// incomplete and moves the target to note-5, yet reports the incomplete draft.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignRequestRefusal,
    ::testing::Values(
        SignRefusalCase{"Valid", noChange, std::nullopt, 0, "(built)"},
        SignRefusalCase{"NegativePreferenceVersion", noChange, std::nullopt, -1, kIncomplete},
        SignRefusalCase{"SignedNote", [](Json &d) { d["status"] = "final"; }, std::nullopt, 1, kIncomplete},
        SignRefusalCase{"PreliminaryNote", [](Json &d) { d["status"] = "preliminary"; }, std::nullopt, 1,
                        "(built)"},
        SignRefusalCase{"IncompleteNote", [](Json &d) { d["validation"]["completeForSignOff"] = false; },
                        std::nullopt, 1, kIncomplete},
        SignRefusalCase{"EmptySummary", [](Json &d) { d.erase("revisionReason"); }, std::nullopt, 1,
                        kSummary},
        SignRefusalCase{"EmptySummaryBeforeIncomplete",
                        [](Json &d) {
                            d.erase("revisionReason");
                            d["validation"]["completeForSignOff"] = false;
                        },
                        std::nullopt, -1, kSummary},
        SignRefusalCase{"AddendumOfItself", noChange, std::make_pair("note-1", "Why"), 1, kPreserve},
        SignRefusalCase{"MovedSavedTarget", noChange, std::make_pair("note-5", "Why"), 1, kPreserve},
        SignRefusalCase{"IncompleteBeforeTarget",
                        [](Json &d) { d["validation"]["completeForSignOff"] = false; },
                        std::make_pair("note-5", "Why"), 1, kIncomplete}),
    [](const auto &info) { return std::string(info.param.name); });

// One answer to a sign request. The flag chooses between an original note and an addendum as the
// reviewed draft, and the change is made to the signed answer, not to the draft.
struct SignedCase {
    const char *name;
    bool addendumRequest;
    std::function<void(Json &)> change;
    bool matches;
};

class SignedResult : public ::testing::TestWithParam<SignedCase> {};

TEST_P(SignedResult, IsTheRequestsNoteSigned)
{
    const SignedCase &c = GetParam();
    // The request and the answer start from the same document. Whatever makes them differ beyond
    // the signing itself is therefore the change of the case.
    const Json reviewed = c.addendumRequest ? addendumDraftDocument("Why") : draftWorkspaceDocument();
    const CanonicalSignRequest request(std::nullopt, read(reviewed), 1);
    // Unchanged, this answer matches the request. The reviewed draft is at version 3, and an
    // answer set back to 3 is refused because signing must raise the version.
    Json answer = test::signedDraftDocument(reviewed);
    c.change(answer);
    EXPECT_EQ(request.matchesSigned(read(answer)), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedResult,
    ::testing::Values(
        SignedCase{"OneVersionHigher", false, noChange, true},
        SignedCase{"Amended", false, [](Json &d) { d["status"] = "amended"; }, true},
        SignedCase{"SameVersion", false, [](Json &d) { d["noteVersion"] = 3; }, false},
        SignedCase{"StillADraft", false,
                   [](Json &d) {
                       // Status and signature appearance go together: the answer becomes a plain
                       // draft again, one version higher but not signed.
                       d["status"] = "draft";
                       d.erase("signatureAppearance");
                   },
                   false},
        SignedCase{"OtherNote", false, [](Json &d) { d["noteId"] = d["revision"]["noteId"] = "note-2"; },
                   false},
        SignedCase{"OtherRevision", false, [](Json &d) { d["revision"]["revisionId"] = "rev-4"; }, false},
        SignedCase{"OtherContent", false,
                   [](Json &d) { d["revision"]["contentFingerprint"] = std::string(64, 'e'); }, false},
        SignedCase{"AnswerCarriesAnAddendum", false,
                   [](Json &d) {
                       // Turning an original into an addendum takes three members: the type, the
                       // parent note and the summary. The request carried no addendum, so the
                       // answer does not belong to it.
                       d["revisionType"] = "addendum";
                       d["parentNoteId"] = "note-0";
                       d["revisionReason"] = "Why";
                   },
                   false},
        SignedCase{"AddendumSigned", true, noChange, true},
        SignedCase{"AddendumAnsweredAsOriginal", true,
                   [](Json &d) {
                       // The reverse: the request asked for an addendum and the answer has lost
                       // the relationship, so it is refused although note, revision and content
                       // are the same.
                       d["revisionType"] = "original";
                       d.erase("parentNoteId");
                       d.erase("revisionReason");
                   },
                   false},
        SignedCase{"AddendumWithOtherSummary", true, [](Json &d) { d["revisionReason"] = "Why not"; },
                   false}),
    [](const auto &info) { return std::string(info.param.name); });

// One difference between a reviewed draft and the document saved after it, and whether the saved
// one still counts as its successor.
struct SuccessorCase {
    const char *name;
    std::function<void(Json &)> change;
    bool successor;
};

class BillingSuccessor : public ::testing::TestWithParam<SuccessorCase> {};

TEST_P(BillingSuccessor, DiffersOnlyByTheStatement)
{
    const SuccessorCase &c = GetParam();
    // An addendum rather than an original note, so the cases about summary, target and
    // relationship have something to differ from.
    const Json previous = addendumDraftDocument("Why");
    Json saved = test::billingSuccessorDocument(previous);
    c.change(saved);
    const auto p = read(previous);
    const auto s = read(saved);
    // The unchanged successor passes both checks. The cases touch conditions that the two checks
    // share, so both must give the same answer each time.
    EXPECT_EQ(s.isMdmOnlySuccessorOf(p), c.successor);
    EXPECT_EQ(s.isTimeOnlySuccessorOf(p), c.successor);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, BillingSuccessor,
    ::testing::Values(
        SuccessorCase{"NextRevision", noChange, true},
        SuccessorCase{"LabelGroupAndVisibilityMayChange",
                      [](Json &d) {
                          // Label, group and initial visibility decide how a field is presented,
                          // not what the note says. They may differ without breaking the
                          // succession, unlike the order of the fields further down.
                          d["presentation"]["fields"][0]["label"] = "History of present illness";
                          d["presentation"]["fields"][0]["group"] = "History";
                          d["presentation"]["fields"][2]["initiallyVisible"] = true;
                      },
                      true},
        // 1. the same note, encounter, patient and organization
        SuccessorCase{"OtherNote", [](Json &d) { d["noteId"] = d["revision"]["noteId"] = "note-2"; }, false},
        SuccessorCase{"OtherEncounter", [](Json &d) { d["encounterId"] = "enc-2"; }, false},
        SuccessorCase{"OtherPatient", [](Json &d) { d["patientId"] = "pat-2"; }, false},
        SuccessorCase{"OtherOrganization", [](Json &d) { d["organizationId"] = "org-2"; }, false},
        // 2. capture mode, status, still editable
        SuccessorCase{
            "OtherCaptureMode",
            [](Json &d) { d["captureMode"] = d["revision"]["sourceWorkflow"] = "transient_conversion"; },
            false},
        SuccessorCase{"OtherStatus", [](Json &d) { d["status"] = "in-progress"; }, false},
        // 3. exactly one version higher
        SuccessorCase{"TwoVersionsHigher", [](Json &d) { d["noteVersion"] = 5; }, false},
        SuccessorCase{"SameVersion", [](Json &d) { d["noteVersion"] = 3; }, false},
        // 4. parent is the reviewed revision, and a new revision
        SuccessorCase{"OtherParent", [](Json &d) { d["revision"]["parentRevisionId"] = "rev-2"; }, false},
        SuccessorCase{"NoParent", [](Json &d) { d["revision"].erase("parentRevisionId"); }, false},
        SuccessorCase{"SameRevisionId", [](Json &d) { d["revision"]["revisionId"] = "rev-3"; }, false},
        // 5. the same profile
        SuccessorCase{"OtherProfile",
                      [](Json &d) {
                          // The profile version stands in three places of the document. All three
                          // are moved to "2" together, so the case shows another profile and not a
                          // document at odds with itself.
                          d["presentation"]["profile"]["profileVersion"] = "2";
                          d["revision"]["profile"]["profileVersion"] = "2";
                          d["validation"]["profileVersion"] = "2";
                      },
                      false},
        // 6. the same completeness
        SuccessorCase{"NoLongerComplete", [](Json &d) { d["validation"]["completeForSignOff"] = false; },
                      false},
        // 7. the same warnings
        SuccessorCase{"NewHistoryConflict",
                      [](Json &d) { d["presentation"]["warningCodes"] = {"history_conflict"}; }, false},
        // 8. the same addendum
        SuccessorCase{"OtherSummary", [](Json &d) { d["revisionReason"] = "Why not"; }, false},
        SuccessorCase{"OtherTarget", [](Json &d) { d["parentNoteId"] = "note-5"; }, false},
        SuccessorCase{"NoLongerAnAddendum",
                      [](Json &d) {
                          // Type, parent and summary change together, which leaves a consistent
                          // original note. It fails because the reviewed draft was an addendum.
                          d["revisionType"] = "original";
                          d.erase("parentNoteId");
                          d.erase("revisionReason");
                      },
                      false},
        // 10. the same clinical content in the same order
        SuccessorCase{"OtherText",
                      [](Json &d) { d["revision"]["masterNote"]["sections"]["assessment"] = "Viral."; },
                      false},
        SuccessorCase{"OtherFactRefs",
                      [](Json &d) {
                          d["revision"]["masterNote"]["factRefs"]["subjective"] = {"fact-2", "fact-1"};
                      },
                      false},
        SuccessorCase{"OtherEditedMark", [](Json &d) { d["revision"]["clinicalEdits"] = Json::object(); },
                      false},
        SuccessorCase{"OtherFieldOrder",
                      [](Json &d) {
                          auto &fields = d["presentation"]["fields"];
                          // A copy, because the next line overwrites the first element. The swap
                          // leaves every field's content as it was and changes the order alone.
                          const Json first = fields[0];
                          fields[0] = fields[1];
                          fields[1] = first;
                      },
                      false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BillingSuccessor, KeepsTheSameMissingItemsInOrder)
{
    Json previous = draftWorkspaceDocument();
    // The successor must have the same completeness as the draft, not be complete: an incomplete
    // draft has a valid successor as long as the missing items stay the same.
    previous["validation"]["completeForSignOff"] = false;
    previous["validation"]["missingRequiredSectionIds"] = {"subjective", "assessment"};
    Json saved = test::billingSuccessorDocument(previous);
    EXPECT_TRUE(read(saved).isMdmOnlySuccessorOf(read(previous)));
    // The same two ids the other way round. The lists are compared in order, so this is refused
    // just like the shorter list below.
    saved["validation"]["missingRequiredSectionIds"] = {"assessment", "subjective"};
    EXPECT_FALSE(read(saved).isMdmOnlySuccessorOf(read(previous)));
    saved["validation"]["missingRequiredSectionIds"] = {"subjective"};
    EXPECT_FALSE(read(saved).isMdmOnlySuccessorOf(read(previous)));
}

TEST(BillingSuccessor, NeedsAnEditableNote)
{
    Json previous = draftWorkspaceDocument();
    // The final status is set before the successor is derived from the document. The refusal
    // therefore does not depend on a status that changed between the two.
    previous["status"] = "final";
    const Json saved = test::billingSuccessorDocument(previous);
    EXPECT_FALSE(read(saved).isTimeOnlySuccessorOf(read(previous)));
}

TEST(CanonicalImportDisposition, WritesItsWireValue)
{
    const CanonicalImportDisposition kept(u"block-1"_s, ImportDisposition::retainAll,
                                          {u"sections.subjective"_s});
    // The enum value retainAll is written as "retain_all". The exact dump also pins the order of
    // the members.
    EXPECT_EQ(kept.toJson().dump(),
              R"({"blockId":"block-1","disposition":"retain_all","fieldPaths":["sections.subjective"]})");
    EXPECT_EQ(
        CanonicalImportDisposition(u"b"_s, ImportDisposition::clinicianRewrite, {}).toJson()["disposition"],
        "clinician_rewrite");
    // No field paths are written as an empty array; the member is not left out.
    EXPECT_EQ(CanonicalImportDisposition(u"b"_s, ImportDisposition::deliberateOmission, {}).toJson().dump(),
              R"({"blockId":"b","disposition":"deliberate_omission","fieldPaths":[]})");
    // The label for people is worded on its own and is not derived from the wire value
    // "deliberate_omission".
    EXPECT_EQ(importDispositionLabel(ImportDisposition::deliberateOmission), u"Omit from the note"_s);
}

// A fixed id makes the whole body predictable. It has 32 characters, the length that generated ids
// have as well.
const char kOperationId[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";

TEST(CanonicalDraftOperation, Bodies)
{
    const auto draft = read(draftWorkspaceDocument());
    const auto bodyOf = [&](const Json &action) {
        return CanonicalDraftOperation(draft, action, QString::fromLatin1(kOperationId)).body().toStdString();
    };
    // The start shared by the bodies, up to the value of "action". Each expectation adds the
    // action and one more closing brace. Version and revision are those of the draft the operation
    // was built from.
    const std::string head = std::string(R"({"operationId":")") + kOperationId
                             + R"(","expectedNoteVersion":3,"expectedRevisionId":"rev-3","action":)";
    // Edited text travels as typed: leading blanks and the line break stay, and an emptied field
    // is sent as an empty string.
    EXPECT_EQ(bodyOf(CanonicalDraftOperation::editAction(
                  {{u"sections.assessment"_s, u"  Viral.\n"_s}, {u"sections.subjective"_s, u""_s}})),
              head
                  + R"({"type":"edit","edits":[{"path":"sections.assessment","text":"  Viral.\n"},)"
                    R"({"path":"sections.subjective","text":""}]}})");
    // The draft is at rev-3 and the action names rev-2, its parent. A revision without a parent
    // has nothing to name and is refused in a later test.
    EXPECT_EQ(bodyOf(CanonicalDraftOperation::undoAction(draft)),
              head + R"({"type":"undo","revisionId":"rev-2"}})");
    // The profile is narrowed to its key and version; its display name is not sent.
    EXPECT_EQ(bodyOf(CanonicalDraftOperation::profileAction(draft.availableProfiles()[1])),
              head + R"({"type":"profile","profile":{"noteTypeKey":"progress_note","profileVersion":"2"}}})");
    EXPECT_EQ(bodyOf(CanonicalDraftOperation::profileUpgradeAction()),
              head + R"({"type":"profile_upgrade"}})");
    EXPECT_EQ(
        bodyOf(CanonicalDraftOperation::mdmAttestationAction(
            {{"mdmLevel", "moderate"}, {"mdmLevelConfirmed", true}})),
        head
            + R"({"type":"mdm_attestation","attestation":{"mdmLevel":"moderate","mdmLevelConfirmed":true}}})");
    // The attestation is passed through with its JSON types, so 32 stays a number and the
    // confirmation a boolean.
    EXPECT_EQ(bodyOf(CanonicalDraftOperation::timeAttestationAction(
                  {{"serviceFamily", "office"}, {"totalMinutes", 32}, {"qualifyingTimeConfirmed", true}})),
              head
                  + R"({"type":"time_attestation","attestation":{"serviceFamily":"office","totalMinutes":32,)"
                    R"("qualifyingTimeConfirmed":true}}})");

    const auto converted = read(test::importReviewDraftDocument());
    // The hash of the retained text comes from the import review itself, while dispositions and
    // edits come from the caller and keep their order.
    const Json resolve = CanonicalDraftOperation::resolveImportAction(
        *converted.importReview(),
        {CanonicalImportDisposition(u"block-1"_s, ImportDisposition::retainAll, {u"sections.subjective"_s}),
         CanonicalImportDisposition(u"block-2"_s, ImportDisposition::deliberateOmission, {})},
        {{u"sections.subjective"_s, u"Cough for three days."_s}});
    EXPECT_EQ(
        resolve.dump(),
        R"({"type":"resolve_import","retainedTextReviewed":true,)"
        R"("retainedTextSha256":"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",)"
        R"("dispositions":[{"blockId":"block-1","disposition":"retain_all","fieldPaths":["sections.subjective"]},)"
        R"({"blockId":"block-2","disposition":"deliberate_omission","fieldPaths":[]}],)"
        R"("edits":[{"path":"sections.subjective","text":"Cough for three days."}]})");
}

TEST(CanonicalDraftOperation, EachOperationHasItsOwnIdAndKeepsItsBytes)
{
    const auto draft = read(draftWorkspaceDocument());
    // Without an id argument the operation makes its own. Two operations with the same draft and
    // action still differ in their ids.
    const CanonicalDraftOperation first(draft, CanonicalDraftOperation::profileUpgradeAction());
    const CanonicalDraftOperation second(draft, CanonicalDraftOperation::profileUpgradeAction());
    EXPECT_TRUE(isClientOperationId(first.operationId()));
    EXPECT_EQ(first.operationId().size(), 32);
    EXPECT_NE(first.operationId(), second.operationId());
    EXPECT_EQ(first.type(), u"profile_upgrade"_s);
    // A copy keeps the id and the body byte for byte, so sending it again repeats the same
    // operation instead of starting another one.
    const CanonicalDraftOperation retry = first;
    EXPECT_EQ(retry.body(), first.body());
    EXPECT_TRUE(first.body().contains(first.operationId().toLatin1()));
    EXPECT_EQ(first.toString(), u"CanonicalDraftOperation"_s);
}

TEST(CanonicalDraftOperation, RefusesWhatIsNoDraftOperation)
{
    const auto draft = read(draftWorkspaceDocument());
    const Json upgrade = CanonicalDraftOperation::profileUpgradeAction();
    // These 33 characters are one more than a client operation id has.
    EXPECT_EQ(constructionError(
                  [&] { CanonicalDraftOperation(draft, upgrade, u"0123456789abcdef0123456789abcdef0"_s); }),
              "argument: A draft operation needs a client operation id");
    // The length of 32 is right here, so it is the "=" at the end that makes the id unacceptable.
    EXPECT_EQ(constructionError(
                  [&] { CanonicalDraftOperation(draft, upgrade, u"AAECAwQFBgcICQoLDA0ODxAREhMUFRY="_s); }),
              "argument: A draft operation needs a client operation id");
    // Signing has its own request type; as a draft action "sign" is refused.
    EXPECT_EQ(constructionError([&] {
                  CanonicalDraftOperation(draft, Json{{"type", "sign"}});
              }),
              "argument: Unsupported draft action");
    // Without a parent revision there is nothing to go back to, and undoAction throws before any
    // operation is built.
    Json original = draftWorkspaceDocument();
    original["revision"].erase("parentRevisionId");
    EXPECT_EQ(constructionError([&] { CanonicalDraftOperation::undoAction(read(original)); }),
              "argument: This revision has nothing to undo");
}

TEST(CanonicalNoteProfile, KeyAndSelection)
{
    const auto draft = read(draftWorkspaceDocument());
    EXPECT_EQ(draft.profile().key(), u"progress_note@1"_s);
    EXPECT_EQ(draft.profile().toSelection().dump(),
              R"({"noteTypeKey":"progress_note","profileVersion":"1"})");
    // Both keys come out as "a@b@c", because the separator also occurs inside the parts. An equal
    // key is therefore no proof of an equal profile; sameTemplate tells the two apart.
    const CanonicalNoteProfile joined(u"a@b"_s, u"c"_s, u"One"_s, u"1"_s);
    const CanonicalNoteProfile other(u"a"_s, u"b@c"_s, u"Two"_s, u"1"_s);
    EXPECT_EQ(joined.key(), other.key());
    EXPECT_FALSE(joined.sameTemplate(other));
}

} // namespace
} // namespace np
