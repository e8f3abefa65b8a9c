// The item-level coding records and the value checks every coding document shares.

#include "app/workspace/coding_review.h"
#include "tests/support/coding_documents.h"
#include "tests/workspace/coding_test_support.h"

#include <gtest/gtest.h>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using testing::codingCandidateJson;
using testing::codingCatalogEntryJson;
using testing::CodingRefusal;
using testing::codingReviewItemJson;
using testing::refusalOf;

// The tests compare these texts in full with what() of the FormatException raised, so a wording
// changed in a reader has to change here too. This one answers a value of the wrong shape as well
// as a text that is blank, absent or too long.
constexpr char kResponse[] = "Invalid coding response";
constexpr char kIdentifier[] = "Invalid coding identifier";
constexpr char kList[] = "Invalid coding list";
// Several item rules share this text, so a row that expects it shows that an item rule refused the
// document, without saying which one.
constexpr char kItem[] = "Invalid coding item";
constexpr char kEvidence[] = "Invalid coding evidence";

// Joining the families into one string checks their order, stored names and labels in a single
// comparison. The order matters beyond this test: the workspace tests take families[1] for cpt and
// families[4] for hcpcs.
TEST(CodeFamilies, KeepTheirOrderNamesAndLabels)
{
    QStringList seen;
    for (const CodeFamily family : kCodeFamilies)
        seen << QString::fromLatin1(codeFamilyName(family)) + u'=' + codeFamilyLabel(family);
    EXPECT_EQ(seen.join(u", "),
              u"icd10cm=ICD-10-CM, cpt=CPT / E&M, rxnorm=RxNorm / RxCUI, snomedct=SNOMED CT, "
              u"hcpcs=HCPCS Level II");
    EXPECT_EQ(parseCodeFamily(Json("snomedct")), CodeFamily::snomedct);
    // Names match by exact case, so "CPT" fails while "cpt" is valid, and an array holding a valid
    // name is not unwrapped. Null, a number and an array must end in the same message: refusalOf
    // catches FormatException alone, and a JSON type error would escape it and fail the test.
    for (const Json &bad : {Json("CPT"), Json("loinc"), Json(nullptr), Json(1), Json::array({"cpt"})})
        EXPECT_EQ(refusalOf([&] { parseCodeFamily(bad); }), "Unsupported coding family") << bad.dump();
}

// Characters of two UTF-16 units each.
std::string beyondBasicPlane(int count)
{
    std::string text;
    // Each round adds four UTF-8 bytes for one code point above U+FFFF. A count of 256 gives 1024
    // bytes but 512 UTF-16 units, which separates a limit counted in units from one counted in
    // bytes or characters.
    for (int i = 0; i < count; ++i)
        text += "\xF0\x9F\x98\x80";
    return text;
}

struct ValueCase {
    // Chooses the function under test by exact text. A name without a branch of its own in the
    // test body falls to codingList with its default limit, which is how "list" works.
    const char *check;
    Json value;
    const char *message; // nullptr: accepted
};

class CodingValueChecks : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CodingValueChecks, AcceptOrRefuseWithTheirMessage)
{
    const ValueCase &c = GetParam();
    // The copy into std::string makes the branches below compare characters; on bare pointers ==
    // would compare addresses.
    const std::string check = c.check;
    const std::string result = refusalOf([&] {
        if (check == "text512")
            codingText(c.value, 512);
        else if (check == "id")
            codingId(c.value);
        else if (check == "hash")
            codingHash(c.value);
        else if (check == "list2")
            codingList(c.value, 2);
        else
            codingList(c.value);
    });
    // A null message stands for "(accepted)", the text refusalOf returns when nothing was raised,
    // so acceptance and refusal go through one comparison. On a mismatch dump() prints the value,
    // and it raises an error on broken UTF-8, so escaped bytes in the rows have to form whole
    // characters.
    EXPECT_EQ(result, c.message ? c.message : "(accepted)") << c.check << " " << c.value.dump();
}

// Rows sit on both sides of each limit: 512 and 513 units of text, 160 and 161 for an id, 64 and
// 65 for a hash, 256 and 257 list entries by default. Length comes before the alphabet: 161
// letters give the response message, "note 1" the identifier one. A hash of 63 passes the length
// check and then fails as a fingerprint, as upper-case digits do. A no-break space, or an em space
// with a byte order mark, counts as blank, but a byte order mark before a letter is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, CodingValueChecks,
    ::testing::Values(
        ValueCase{"text512", " padded ", nullptr}, ValueCase{"text512", std::string(512, 'x'), nullptr},
        ValueCase{"text512", std::string(513, 'x'), kResponse},
        // Lengths count UTF-16 units: 256 such characters are 512.
        ValueCase{"text512", beyondBasicPlane(256), nullptr},
        ValueCase{"text512", beyondBasicPlane(257), kResponse}, ValueCase{"text512", " \t\n ", kResponse},
        ValueCase{"text512", "\xC2\xA0", kResponse},
        ValueCase{"text512", "\xE2\x80\x83\xEF\xBB\xBF", kResponse},
        ValueCase{"text512", "\xEF\xBB\xBFx", nullptr}, ValueCase{"text512", "", kResponse},
        ValueCase{"text512", 12, kResponse}, ValueCase{"text512", nullptr, kResponse},
        ValueCase{"id", "Az09_.:-", nullptr}, ValueCase{"id", std::string(160, 'a'), nullptr},
        ValueCase{"id", std::string(161, 'a'), kResponse}, ValueCase{"id", "  ", kResponse},
        ValueCase{"id", 7, kResponse}, ValueCase{"id", "note 1", kIdentifier},
        ValueCase{"id", "note/1", kIdentifier}, ValueCase{"id", "n\xC3\xB6te", kIdentifier},
        ValueCase{"hash", std::string(64, 'f'), nullptr},
        ValueCase{"hash", std::string(64, 'F'), "Invalid coding fingerprint"},
        ValueCase{"hash", std::string(63, 'a'), "Invalid coding fingerprint"},
        ValueCase{"hash", std::string(65, 'a'), kResponse}, ValueCase{"hash", nullptr, kResponse},
        ValueCase{"list", Json::array(), nullptr}, ValueCase{"list", Json(std::vector<int>(256, 1)), nullptr},
        ValueCase{"list", Json(std::vector<int>(257, 1)), kList},
        ValueCase{"list2", Json::array({1, 2}), nullptr}, ValueCase{"list2", Json::array({1, 2, 3}), kList},
        ValueCase{"list", Json::object(), kList}, ValueCase{"list", nullptr, kList}));

TEST(CodingCatalogEntries, ReadEveryFieldAndKeepBlanksInsideTexts)
{
    // The blanks around the code have to come back unchanged: the reader refuses a blank text but
    // does not trim one that holds other characters.
    Json json = codingCatalogEntryJson("cpt", " 99213 ");
    // 4096 is the longest display accepted; the table below refuses 4097. The reference version
    // has a lower limit and is refused at 513.
    json["display"] = std::string(4096, 'd');
    const CodingCatalogEntry entry = CodingCatalogEntry::fromJson(json);
    EXPECT_EQ(entry.family, CodeFamily::cpt);
    EXPECT_EQ(entry.referenceId, u"cpt-release-2026");
    EXPECT_EQ(entry.referenceVersion, u"CPT2026");
    EXPECT_EQ(entry.code, u" 99213 ");
    EXPECT_EQ(entry.display.size(), 4096);
    // toString gives the type name alone, without the code or the other field values.
    EXPECT_EQ(entry.toString(), u"CodingCatalogEntry");
}

class CatalogEntryRefusals : public ::testing::TestWithParam<CodingRefusal> {};

TEST_P(CatalogEntryRefusals, NameTheFirstRuleBroken)
{
    // The document is valid until the row changes it, so a refusal comes from the change. Each row
    // works on its own copy and cannot affect the next one.
    Json json = codingCatalogEntryJson("cpt");
    GetParam().change(json);
    EXPECT_EQ(refusalOf([&] { CodingCatalogEntry::fromJson(json); }), GetParam().message);
}

// An absent family reads as an unsupported one, not as a malformed response. The reference id has
// the stricter alphabet of an id, so a blank inside it is refused, while blanks around the code
// are accepted as shown above.
INSTANTIATE_TEST_SUITE_P(
    Table, CatalogEntryRefusals,
    ::testing::Values(
        CodingRefusal{"UnknownFamily", [](Json &j) { j["family"] = "loinc"; }, "Unsupported coding family"},
        CodingRefusal{"MissingFamily", [](Json &j) { j.erase("family"); }, "Unsupported coding family"},
        CodingRefusal{"ReferenceIdWithBlank", [](Json &j) { j["referenceId"] = "cpt 2026"; }, kIdentifier},
        CodingRefusal{"LongReferenceVersion", [](Json &j) { j["referenceVersion"] = std::string(513, 'v'); },
                      kResponse},
        CodingRefusal{"BlankCode", [](Json &j) { j["code"] = " "; }, kResponse},
        CodingRefusal{"LongDisplay", [](Json &j) { j["display"] = std::string(4097, 'd'); }, kResponse},
        CodingRefusal{"FamilyBeforeReferenceId",
                      [](Json &j) {
                          // "bad id" alone would give the identifier message, so the family
                          // message shows that the family is read first.
                          j["family"] = "loinc";
                          j["referenceId"] = "bad id";
                      },
                      "Unsupported coding family"},
        CodingRefusal{"CodeBeforeDisplay",
                      [](Json &j) {
                          j["code"] = nullptr;
                          j["display"] = nullptr;
                      },
                      kResponse}),
    testing::refusalName);

class CandidateRefusals : public ::testing::TestWithParam<CodingRefusal> {};

TEST_P(CandidateRefusals, NameTheFirstRuleBroken)
{
    Json json = codingCandidateJson("cpt");
    GetParam().change(json);
    EXPECT_EQ(refusalOf([&] { SupportedCodeCandidate::fromJson(json); }), GetParam().message);
}

// The evidence list can fail in three ways: a value that is no list gives the list message, an
// entry that is no id gives the identifier message, and an empty list or a repeated entry gives
// the evidence message. The last two rows break two rules at once and fix the order: evidence,
// evaluator, id.
INSTANTIATE_TEST_SUITE_P(
    Table, CandidateRefusals,
    ::testing::Values(
        CodingRefusal{"EmptyEvidence", [](Json &j) { j["evidenceRefs"] = Json::array(); }, kEvidence},
        CodingRefusal{"RepeatedEvidence",
                      [](Json &j) {
                          // The repeat is not next to its first occurrence, so a check that
                          // compared neighbours alone would let it through.
                          j["evidenceRefs"] = {"a.1", "a.2", "a.1"};
                      },
                      kEvidence},
        CodingRefusal{"EvidenceNotAList", [](Json &j) { j["evidenceRefs"] = "a.1"; }, kList},
        CodingRefusal{"EvidenceRefNotAnId", [](Json &j) { j["evidenceRefs"] = {"a 1"}; }, kIdentifier},
        CodingRefusal{"EvaluatorMissing", [](Json &j) { j.erase("evaluator"); }, kResponse},
        CodingRefusal{"ProviderNotAnId", [](Json &j) { j["evaluator"]["provider"] = "rules engine"; },
                      kIdentifier},
        CodingRefusal{"RuleVersionBlank", [](Json &j) { j["evaluator"]["ruleVersion"] = ""; }, kResponse},
        CodingRefusal{"ModelVersionTooLong",
                      [](Json &j) { j["evaluator"]["modelVersion"] = std::string(513, 'm'); }, kResponse},
        CodingRefusal{"IdMissing", [](Json &j) { j.erase("id"); }, kResponse},
        CodingRefusal{"CatalogNull", [](Json &j) { j["catalog"] = nullptr; }, kResponse},
        CodingRefusal{"CatalogFamilyUnknown", [](Json &j) { j["catalog"]["family"] = "loinc"; },
                      "Unsupported coding family"},
        CodingRefusal{"EvidenceBeforeEvaluator",
                      [](Json &j) {
                          j["evidenceRefs"] = Json::array();
                          j.erase("evaluator");
                      },
                      kEvidence},
        CodingRefusal{"EvaluatorBeforeId",
                      [](Json &j) {
                          // The id alone would give the identifier message. A text in place of the
                          // evaluator object gives the response message, so that step has to come
                          // first.
                          j["evaluator"] = "rules";
                          j["id"] = "bad id";
                      },
                      kResponse}),
    testing::refusalName);

TEST(SupportedCodeCandidates, KeepIdCatalogAndEvidenceButNotTheEvaluator)
{
    Json json = codingCandidateJson("rxnorm", "candidate-7", "medication.1");
    json["evaluator"]["modelVersion"] = "model-2026-02";
    const SupportedCodeCandidate candidate = SupportedCodeCandidate::fromJson(json);
    EXPECT_EQ(candidate.id, u"candidate-7");
    // Holds while codingCandidateJson and codingCatalogEntryJson build the same entry by default,
    // code included; changing one of them alone breaks this line.
    EXPECT_EQ(candidate.catalog, CodingCatalogEntry::fromJson(codingCatalogEntryJson("rxnorm")));
    EXPECT_EQ(candidate.evidenceRefs, QList<QString>{u"medication.1"_qs});
}

Json acceptedItem(const std::string &family)
{
    Json item = codingReviewItemJson(family);
    item["decision"]["disposition"] = "accepted";
    // Selection and accepted disposition have to be set together, as an accepted item without a
    // selection is refused, and so is a selection still under review. In this nested list each
    // inner pair starts with a string, which nlohmann turns into an object with two keys, while
    // the single evidence text becomes a list of one.
    item["decision"]["selection"] = {{"catalog", codingCatalogEntryJson(family, "S-1")},
                                     {"evidenceRefs", {"assessment.problem-1"}}};
    return item;
}

Json withCandidates(int count)
{
    Json item = codingReviewItemJson("icd10cm");
    // Clears the fixture's own candidate so that the list holds exactly the requested count.
    item["candidates"] = Json::array();
    // Numbered ids keep the repeated-id rule out of play: a count of 31 gives candidate-0 to
    // candidate-30 and breaks the length limit alone.
    for (int i = 0; i < count; ++i)
        item["candidates"].push_back(codingCandidateJson("icd10cm", "candidate-" + std::to_string(i)));
    return item;
}

class ReviewItemRefusals : public ::testing::TestWithParam<CodingRefusal> {};

TEST_P(ReviewItemRefusals, NameTheFirstRuleBroken)
{
    Json json = codingReviewItemJson("icd10cm");
    GetParam().change(json);
    EXPECT_EQ(refusalOf([&] { CodingReviewItem::fromJson(json); }), GetParam().message);
}

// The double rows at the end fix the reader's order: shape of the decision, candidates, item
// rules, id, then the content of the selection. A selection that is no object fails with the
// shape, before the rule that forbids one while under review. Stale support goes with an empty
// candidate list, and a candidate's evidence has to name a dependency of the item.
INSTANTIATE_TEST_SUITE_P(
    Table, ReviewItemRefusals,
    ::testing::Values(
        CodingRefusal{"DecisionMissing", [](Json &j) { j.erase("decision"); }, kResponse},
        CodingRefusal{"ThirtyOneCandidates", [](Json &j) { j = withCandidates(31); }, kList},
        CodingRefusal{"CandidateNotAnObject", [](Json &j) { j["candidates"] = {"candidate-1"}; }, kResponse},
        CodingRefusal{"CandidateEvidenceEmpty",
                      [](Json &j) { j["candidates"][0]["evidenceRefs"] = Json::array(); }, kEvidence},
        CodingRefusal{"SelectionNotAnObject", [](Json &j) { j["decision"]["selection"] = "S-1"; }, kResponse},
        CodingRefusal{"DependenciesMissing", [](Json &j) { j.erase("dependencies"); }, kList},
        CodingRefusal{"DependencyNotAnObject", [](Json &j) { j["dependencies"] = {"assessment.problem-1"}; },
                      kResponse},
        CodingRefusal{"DependencyKeyNotAnId", [](Json &j) { j["dependencies"][0]["key"] = "a b"; },
                      kIdentifier},
        CodingRefusal{"UnknownSupportStatus", [](Json &j) { j["supportStatus"] = "old"; }, kItem},
        CodingRefusal{"UnknownDisposition", [](Json &j) { j["decision"]["disposition"] = "maybe"; }, kItem},
        CodingRefusal{"UnknownValidity", [](Json &j) { j["decision"]["validity"] = "expired"; }, kItem},
        CodingRefusal{"AcceptedWithoutSelection", [](Json &j) { j["decision"]["disposition"] = "accepted"; },
                      kItem},
        CodingRefusal{
            "SelectionWhileUnderReview",
            [](Json &j) { j["decision"]["selection"] = acceptedItem("icd10cm")["decision"]["selection"]; },
            kItem},
        CodingRefusal{"StaleWithACandidate", [](Json &j) { j["supportStatus"] = "stale"; }, kItem},
        CodingRefusal{"RepeatedCandidateId",
                      [](Json &j) { j["candidates"].push_back(codingCandidateJson("icd10cm")); }, kItem},
        CodingRefusal{"EvidenceNamesNoDependency",
                      [](Json &j) { j["candidates"][0]["evidenceRefs"] = {"plan.problem-2"}; }, kItem},
        CodingRefusal{"IdNotAnId", [](Json &j) { j["id"] = "item 1"; }, kIdentifier},
        CodingRefusal{"SelectionWithoutCatalog",
                      [](Json &j) {
                          // Starts from an accepted item, because a selection on the default item
                          // would already be refused by the item rules.
                          j = acceptedItem("icd10cm");
                          j["decision"]["selection"].erase("catalog");
                      },
                      kResponse},
        CodingRefusal{"SelectionEvidenceNotAList",
                      [](Json &j) {
                          j = acceptedItem("icd10cm");
                          j["decision"]["selection"]["evidenceRefs"] = "assessment.problem-1";
                      },
                      kList},
        // Two rules at once: the earlier step decides.
        CodingRefusal{"DecisionBeforeCandidates",
                      [](Json &j) {
                          // This replaces the whole document, so the decision has to be erased
                          // afterwards. The 31 candidates alone would give the list message.
                          j = withCandidates(31);
                          j.erase("decision");
                      },
                      kResponse},
        CodingRefusal{"CandidatesBeforeItemRules",
                      [](Json &j) {
                          // The unknown status alone would give the item message, so the list
                          // message shows that the candidates are read before the item rules run.
                          j = withCandidates(31);
                          j["supportStatus"] = "old";
                      },
                      kList},
        CodingRefusal{"ItemRulesBeforeId",
                      [](Json &j) {
                          j["decision"]["validity"] = "expired";
                          j["id"] = "item 1";
                      },
                      kItem},
        CodingRefusal{"IdBeforeSelection",
                      [](Json &j) {
                          // A selection without its catalog gives the response message on its own.
                          // The identifier message shows that the id is read before the
                          // selection's content.
                          j = acceptedItem("icd10cm");
                          j["decision"]["selection"].erase("catalog");
                          j["id"] = "item 1";
                      },
                      kIdentifier}),
    testing::refusalName);

TEST(CodingReviewItems, ReadSelectionEvidenceAndClosedDispositions)
{
    const CodingReviewItem accepted = CodingReviewItem::fromJson(acceptedItem("cpt"));
    // ASSERT ends the test here if there is no selection, since the next line dereferences it.
    ASSERT_TRUE(accepted.selection);
    EXPECT_EQ(accepted.selection->code, u"S-1");
    EXPECT_EQ(accepted.evidenceRefs, QList<QString>{u"assessment.problem-1"_qs});
    // Accepted does not count as closed. The loop below leaves this disposition out, as it is
    // refused without a selection.
    EXPECT_FALSE(accepted.isClosed());

    const CodingReviewItem open = CodingReviewItem::fromJson(codingReviewItemJson("cpt"));
    EXPECT_FALSE(open.selection);
    // The item's own evidence comes from the selection, so it stays empty here although the
    // candidate carries evidence.
    EXPECT_TRUE(open.evidenceRefs.isEmpty());
    EXPECT_EQ(open.candidates.size(), 1);
    EXPECT_EQ(open.toString(), u"CodingReviewItem");

    // 30 candidates are the most an item may hold; the table above refuses 31.
    EXPECT_EQ(CodingReviewItem::fromJson(withCandidates(30)).candidates.size(), 30);

    Json stale = codingReviewItemJson("cpt");
    stale["supportStatus"] = "stale";
    // The list has to be emptied along with the status change, as stale support beside a candidate
    // is refused.
    stale["candidates"] = Json::array();
    EXPECT_TRUE(CodingReviewItem::fromJson(stale).candidates.isEmpty());

    for (const char *disposition :
         {"pending_review", "review_later", "leave_blank", "not_applicable", "rejected"}) {
        Json item = codingReviewItemJson("cpt");
        item["decision"]["disposition"] = disposition;
        // leave_blank, not_applicable and rejected close an item, while pending_review and
        // review_later keep it open.
        const bool closed = std::string(disposition) == "leave_blank"
                            || std::string(disposition) == "not_applicable"
                            || std::string(disposition) == "rejected";
        EXPECT_EQ(CodingReviewItem::fromJson(item).isClosed(), closed) << disposition;
    }
}

} // namespace
} // namespace np
