/*
 * Checks how problem review JSON documents are read into items, lists, details and suggestions,
 * how an action request is written, and how items appear as labels and list rows. Tables of small
 * documents go through `fromJson`, and each row carries its own check or the expected error. Two
 * rules run through the reading cases: a scalar that is missing or of another kind takes a
 * default, while a list member of another kind throws `FormatException`. The later tests compare
 * the written body as exact text, then the vocabulary, then a model filled from the same kind of
 * JSON. Tests that show local time build their instants from local time, so they hold in any time
 * zone.
 */
#include "app/care_team/problem_review_queue_items_model.h"
#include "app/care_team/problem_review_queue_models.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Expected wherever a required instant is missing or cannot be parsed. Optional instants such as
// `deferredUntil` are expected to be absent in the same situation.
const QDateTime kEpoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);

// QDateTime equality compares the instant, so a value built here matches a parsed one whatever
// zone the parsed one carries.
QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// `Json::parse` throws on malformed text, so a typing error in a table row fails its test instead
// of passing as an item of defaults.
ProblemReviewQueueItem itemOf(const char *text)
{
    return ProblemReviewQueueItem::fromJson(Json::parse(text));
}

// --- Scalar readers, seen through the item's members ---------------------

struct ScalarCase {
    // Shown through `SCOPED_TRACE`, because the suite is instantiated without a name generator and
    // gtest then labels the cases by index alone.
    const char *name;
    const char *document;
    // Returns void, as the ASSERT macros require. A failed ASSERT inside it leaves this function,
    // not the test body that called it.
    std::function<void(const ProblemReviewQueueItem &)> check;
};

// The parameter is a whole case, so a new reading rule needs a new table row and no new test body.
class ItemReading : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ItemReading, TakesDefaultsForWhatIsMissingOrOfAnotherKind)
{
    const ScalarCase &c = GetParam();
    SCOPED_TRACE(c.name);
    c.check(itemOf(c.document));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ItemReading,
    ::testing::Values(
        ScalarCase{"empty object", "{}",
                   [](const ProblemReviewQueueItem &item) {
                       EXPECT_EQ(item.id(), QString());
                       EXPECT_EQ(item.status(), QStringLiteral("pending"));
                       EXPECT_TRUE(item.isPending()) << "a missing status is open to review";
                       EXPECT_EQ(item.severity(), QStringLiteral("medium"));
                       // The version is cut toward zero to a whole number: 7.9 gives 7 and -7.9
                       // gives -7. A word, a list, or 99999999999, which exceeds the 2147483647 of
                       // a 32-bit int, gives the same 0 as a missing member.
                       EXPECT_EQ(item.resolutionVersion(), 0);
                       EXPECT_EQ(item.createdAt(), kEpoch);
                       EXPECT_FALSE(item.deferredUntil());
                       // The later rows set what counts as true: a number other than zero, the
                       // text "1", and "true" in any case with spaces around it. "yes" and 0.0
                       // count as false.
                       EXPECT_FALSE(item.isDeferred());
                       EXPECT_TRUE(item.payload().is_object());
                       // Last step of the label's fallback chain. The condition payload's display
                       // comes first, then the payload's own display, then the first usable reason
                       // code, and this fixed text when none of them gives anything.
                       EXPECT_EQ(item.displayLabel(), QStringLiteral("Review item"));
                       EXPECT_FALSE(item.conditionCode());
                   }},
        ScalarCase{"texts trimmed, numbers and null as text", R"({"id": 42, "patient_id": "  patient-1 ",
                   "encounter_id": null, "status": "  ", "severity": true, "defer_reason_code": " other "})",
                   [](const ProblemReviewQueueItem &item) {
                       EXPECT_EQ(item.id(), QStringLiteral("42"));
                       EXPECT_EQ(item.patientId(), QStringLiteral("patient-1"));
                       // A JSON null becomes an empty string, not the word "null", although
                       // numbers and booleans are turned into their text.
                       EXPECT_EQ(item.encounterId(), QString());
                       EXPECT_EQ(item.status(), QStringLiteral("pending")) << "blank takes the fallback";
                       EXPECT_EQ(item.severity(), QStringLiteral("true"));
                       EXPECT_EQ(item.deferReasonCode(), QStringLiteral("other"));
                   }},
        ScalarCase{"status compared exactly", R"({"status": "Pending"})",
                   [](const ProblemReviewQueueItem &item) {
                       // Only the exact lower-case word is open to review. The tone gives no hint
                       // of this, since unknown statuses are orange as well.
                       EXPECT_FALSE(item.isPending());
                       EXPECT_EQ(problemReviewStatusTone(item.status()), QStringLiteral("orange"));
                   }},
        ScalarCase{"version as text", R"({"resolution_version": "7"})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_EQ(item.resolutionVersion(), 7); }},
        ScalarCase{"version as a fraction", R"({"resolution_version": 7.9})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_EQ(item.resolutionVersion(), 7); }},
        ScalarCase{"negative fraction truncated toward zero", R"({"resolution_version": -7.9})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_EQ(item.resolutionVersion(), -7); }},
        ScalarCase{"version as a word", R"({"resolution_version": "seven"})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_EQ(item.resolutionVersion(), 0); }},
        ScalarCase{"version beyond an int", R"({"resolution_version": 99999999999})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_EQ(item.resolutionVersion(), 0); }},
        ScalarCase{"version as a list", R"({"resolution_version": [3]})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_EQ(item.resolutionVersion(), 0); }},
        ScalarCase{"deferred as capital text with spaces", R"({"isDeferred": "  TRUE "})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_TRUE(item.isDeferred()); }},
        ScalarCase{"deferred as the number 2", R"({"isDeferred": 2})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_TRUE(item.isDeferred()); }},
        ScalarCase{"deferred as the text 1", R"({"isDeferred": "1"})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_TRUE(item.isDeferred()); }},
        ScalarCase{"deferred as yes", R"({"isDeferred": "yes"})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_FALSE(item.isDeferred()); }},
        ScalarCase{"deferred as 0.0", R"({"isDeferred": 0.0})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_FALSE(item.isDeferred()); }},
        ScalarCase{"reason codes: blanks dropped, the rest trimmed, in order",
                   R"({"reason_codes": ["", "  code_b ", null, 5, "code_a"]})",
                   [](const ProblemReviewQueueItem &item) {
                       // Five entries leave three: the empty text and the null are dropped, "
                       // code_b " loses its spaces and the number 5 becomes "5". The order sent is
                       // kept.
                       EXPECT_EQ(item.reasonCodes(),
                                 QStringList({QStringLiteral("code_b"), QStringLiteral("5"),
                                              QStringLiteral("code_a")}));
                       // With no display in the payload, the label is the first code that survives
                       // the filtering, not the array's first entry, which is blank here.
                       EXPECT_EQ(item.displayLabel(), QStringLiteral("code_b"));
                   }},
        ScalarCase{"reason codes of another kind", R"({"reason_codes": "code_a"})",
                   [](const ProblemReviewQueueItem &item) { EXPECT_TRUE(item.reasonCodes().isEmpty()); }},
        ScalarCase{"payload of another kind", R"({"payload_json": [1, 2]})",
                   [](const ProblemReviewQueueItem &item) {
                       // A payload of another kind is replaced by an object, so its members can be
                       // looked up by key without first testing the kind. The next check makes
                       // sure that nothing of the list was carried into it.
                       EXPECT_TRUE(item.payload().is_object());
                       EXPECT_TRUE(item.payload().empty());
                   }},
        ScalarCase{"label and code from the condition payload",
                   R"({"reason_codes": ["r"], "payload_json": {"display": "Top",
                       "conditionPayload": {"code": " I10 ", "display": " Essential hypertension "}}})",
                   [](const ProblemReviewQueueItem &item) {
                       // Three candidates compete here, and the condition's display wins over both
                       // "Top" and the reason code "r". Label and code are both trimmed.
                       EXPECT_EQ(item.displayLabel(), QStringLiteral("Essential hypertension"));
                       EXPECT_EQ(item.conditionCode(), QStringLiteral("I10"));
                   }},
        ScalarCase{"label from the payload's top when the condition has none",
                   R"({"reason_codes": ["r"], "payload_json": {"display": "Top",
                       "conditionPayload": {"code": "", "display": "  "}}})",
                   [](const ProblemReviewQueueItem &item) {
                       // The condition's display is only spaces, which counts as missing, so the
                       // search moves on to the payload and stops before the reason code "r".
                       EXPECT_EQ(item.displayLabel(), QStringLiteral("Top"));
                       EXPECT_FALSE(item.conditionCode()) << "an empty code is none";
                   }},
        ScalarCase{"a condition payload that is no object",
                   R"({"payload_json": {"conditionPayload": "I10"}})",
                   [](const ProblemReviewQueueItem &item) {
                       // The text "I10" looks like a code, but a code is read only from a member
                       // of an object, so it is not taken over.
                       EXPECT_FALSE(item.conditionCode());
                       EXPECT_EQ(item.displayLabel(), QStringLiteral("Review item"));
                   }},
        ScalarCase{"instants: zone kept as UTC, fraction of microseconds",
                   R"({"created_at": "2025-03-07T09:05:00+01:00",
                       "deferred_until": "2025-03-08T10:00:00.123456Z"})",
                   [](const ProblemReviewQueueItem &item) {
                       // 09:05 at one hour ahead of UTC is 08:05 UTC.
                       EXPECT_EQ(item.createdAt(), utc(2025, 3, 7, 8, 5));
                       // Guards the dereference below, which would be undefined on an empty
                       // optional.
                       ASSERT_TRUE(item.deferredUntil());
                       // QDateTime holds milliseconds, so of .123456 seconds the first three
                       // digits, 123, remain.
                       EXPECT_EQ(*item.deferredUntil(), utc(2025, 3, 8, 10, 0, 0, 123));
                   }},
        ScalarCase{"unparseable instants", R"({"created_at": "yesterday", "deferred_until": "  "})",
                   [](const ProblemReviewQueueItem &item) {
                       // The same failure has two results: the required instant falls back to the
                       // epoch, the optional one is absent.
                       EXPECT_EQ(item.createdAt(), kEpoch);
                       EXPECT_FALSE(item.deferredUntil());
                   }}));

TEST(ProblemReviewDocuments, ANonObjectItemDocumentIsAnItemOfDefaults)
{
    // Each text is valid JSON whose top level is not an object, so it passes the parser and
    // reaches the item reader.
    for (const char *text : {"null", "[]", "\"item\"", "3"}) {
        const ProblemReviewQueueItem item = itemOf(text);
        EXPECT_EQ(item.status(), QStringLiteral("pending")) << text;
        EXPECT_EQ(item.createdAt(), kEpoch) << text;
    }
}

// --- Documents with lists ----------------------------------------------------

struct ListCase {
    const char *name;
    const char *data;
    // True where the list member is present but neither an array nor null. Null and missing both
    // stand for an empty list.
    bool formatError;
};

class ListDocuments : public ::testing::TestWithParam<ListCase> {};

// Lists are stricter than scalars: if another kind were read as empty, a malformed response would
// look like a queue or history with nothing in it.
TEST_P(ListDocuments, AListOfAnotherKindIsAFormatError)
{
    const ListCase &c = GetParam();
    SCOPED_TRACE(c.name);
    const Json data = Json::parse(c.data);
    // Picks the reader by the members present, so a row needs no field naming its type. A document
    // with none of these keys goes to the list reader, which is why a new row for the detail or
    // suggestion reader must carry one of its keys.
    const auto read = [&] {
        if (data.contains("queueItem") || data.contains("actionHistory") || data.contains("runContext"))
            ProblemReviewQueueDetailResponse::fromJson(data);
        else if (data.contains("result"))
            ProblemReviewSpecificityResponse::fromJson(data);
        else
            ProblemReviewQueueListResponse::fromJson(data);
    };
    // An exception of another type, such as one from the JSON library, fails both branches.
    if (c.formatError)
        EXPECT_THROW(read(), FormatException);
    else
        EXPECT_NO_THROW(read());
}

// Each list member appears with a wrong kind and with a null or missing value, to show that the
// error depends on the kind and not on absence.
INSTANTIATE_TEST_SUITE_P(
    Members, ListDocuments,
    ::testing::Values(ListCase{"items as an object", R"({"items": {"id": "a"}})", true},
                      ListCase{"items as text", R"({"items": "none"})", true},
                      ListCase{"items null", R"({"items": null})", false},
                      ListCase{"history as an object", R"({"queueItem": {}, "actionHistory": {}})", true},
                      ListCase{"history null", R"({"queueItem": {}, "actionHistory": null})", false},
                      ListCase{"assembled problems as an object",
                               R"({"queueItem": {}, "runContext": {"assembledProblems": {}}})", true},
                      ListCase{"assembled problems null",
                               R"({"queueItem": {}, "runContext": {"assembledProblems": null}})", false},
                      ListCase{"suggestions as an object", R"({"result": {"suggestions": {}}})", true},
                      ListCase{"suggestions missing", R"({"result": {}})", false}));

TEST(ProblemReviewDocuments, AListPageKeepsOrderAndTakesPaginationDefaults)
{
    const ProblemReviewQueueListResponse page = ProblemReviewQueueListResponse::fromJson(
        Json::parse(R"({"items": [{"id": "b"}, 7, {"id": "a"}], "scope": "patient"})"));
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_EQ(page.items.size(), 3);
    EXPECT_EQ(page.items[0].id(), QStringLiteral("b"));
    EXPECT_EQ(page.items[1].id(), QString()) << "an element that is no object is an item of defaults";
    EXPECT_EQ(page.items[1].status(), QStringLiteral("pending"));
    EXPECT_EQ(page.items[2].id(), QStringLiteral("a"));
    EXPECT_EQ(page.pagination.total, 0);
    // This page has no pagination object, so the limit is the default of 25. The second document
    // sends a limit of 0, which is kept, so missing and zero stay distinct.
    EXPECT_EQ(page.pagination.limit, 25);
    EXPECT_EQ(page.pagination.offset, 0);

    const ProblemReviewQueueListResponse paged = ProblemReviewQueueListResponse::fromJson(
        Json::parse(R"({"pagination": {"total": "60", "limit": 0, "offset": 50.0}})"));
    // Counts are read as leniently as the version: the text "60" and the fraction 50.0 both become
    // whole numbers. The document also has no items member, which is not an error.
    EXPECT_EQ(paged.pagination.total, 60);
    EXPECT_EQ(paged.pagination.limit, 0) << "kept as sent; the page arithmetic replaces it";
    EXPECT_EQ(paged.pagination.offset, 50);
}

TEST(ProblemReviewDocuments, DetailReadsHistoryAndRunContext)
{
    const ProblemReviewQueueDetailResponse detail =
        ProblemReviewQueueDetailResponse::fromJson(Json::parse(R"({
        "queueItem": {"id": "prq-1", "status": "accepted"},
        "actionHistory": [
            {"action_type": "accept_and_commit", "actor_role": null, "reason_code": " ", "created_at": "bad"},
            {"action_type": "reject", "actor_role": "hcp", "reason_code": "other",
             "created_at": "2026-01-02T03:04:05Z"}, "not an entry"],
        "runContext": {"runId": "run-1", "status": "completed", "pipelineVersion": 2.4,
            "createdAt": "2026-01-01T00:00:00Z", "completedAt": null,
            "decision": {"disposition": 3, "reasonCodes": ["a", "", null, "b"]},
            "assembledProblems": [{"code": "I10"}], "cluster": {}, "metrics": {}}
    })"));
    EXPECT_EQ(detail.queueItem.id(), QStringLiteral("prq-1"));
    EXPECT_FALSE(detail.queueItem.isPending());
    // The third entry is plain text, yet it is counted and keeps its place as an entry of
    // defaults, so positions match the document.
    ASSERT_EQ(detail.actionHistory.size(), 3);
    EXPECT_EQ(detail.actionHistory[0].actorRole, QString());
    EXPECT_EQ(detail.actionHistory[0].reasonCode, QString());
    EXPECT_EQ(detail.actionHistory[0].createdAt, kEpoch);
    EXPECT_EQ(detail.actionHistory[1].createdAt, utc(2026, 1, 2, 3, 4, 5));
    EXPECT_EQ(detail.actionHistory[2].actionType, QString());
    ASSERT_TRUE(detail.runContext);
    // Sent as the number 2.4 and kept as text, like the disposition 3 below.
    EXPECT_EQ(detail.runContext->pipelineVersion(), QStringLiteral("2.4"));
    EXPECT_FALSE(detail.runContext->completedAt());
    EXPECT_EQ(detail.runContext->decisionDisposition(), QStringLiteral("3"));
    EXPECT_EQ(detail.runContext->decisionReasonCodes(),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));

    const auto withoutRun =
        ProblemReviewQueueDetailResponse::fromJson(Json::parse(R"({"runContext": null})"));
    // A null run context is absent. An object with odd contents, as in the document after it, is
    // present and filled with defaults.
    EXPECT_FALSE(withoutRun.runContext);
    EXPECT_TRUE(withoutRun.actionHistory.isEmpty());
    const auto odd = ProblemReviewQueueDetailResponse::fromJson(
        Json::parse(R"({"runContext": {"decision": {"disposition": null, "reasonCodes": "a"}}})"));
    ASSERT_TRUE(odd.runContext);
    EXPECT_EQ(odd.runContext->createdAt(), kEpoch);
    EXPECT_FALSE(odd.runContext->decisionDisposition());
    EXPECT_TRUE(odd.runContext->decisionReasonCodes().isEmpty())
        << "reason codes that are no list show nothing";
}

TEST(ProblemReviewDocuments, SpecificityReadsOutcomeReasonAndSuggestions)
{
    const auto none = ProblemReviewSpecificityResponse::fromJson(
        Json::parse(R"({"fallbackToDeterministic": "true", "result": {"reason": "  Already specific.  "}})"));
    EXPECT_TRUE(none.fallbackToDeterministic());
    EXPECT_EQ(none.fallbackReason(), QString());
    // A missing outcome reads as no recommendation, and that is what lets the reason in this
    // document through.
    EXPECT_EQ(none.outcome(), QStringLiteral("no_recommendation"));
    EXPECT_FALSE(none.hasSuggestions());
    EXPECT_EQ(none.noRecommendationReason(), QStringLiteral("Already specific."));

    const auto blank = ProblemReviewSpecificityResponse::fromJson(
        Json::parse(R"({"result": {"outcome": "no_recommendation", "reason": " "}})"));
    // A reason of spaces gives an absent value, not an empty one, so a caller can test for
    // presence alone.
    EXPECT_FALSE(blank.noRecommendationReason());
    const auto other = ProblemReviewSpecificityResponse::fromJson(
        Json::parse(R"({"result": {"outcome": "suggestions", "reason": "ignored"}})"));
    EXPECT_FALSE(other.noRecommendationReason()) << "a reason counts only without a recommendation";

    const auto some = ProblemReviewSpecificityResponse::fromJson(Json::parse(R"({
        "fallbackReason": "model_unavailable",
        "result": {"outcome": "suggestions", "suggestions": [
            {"title": "Specify laterality", "recommendation": "Document the side.", "confidence": 0.8,
             "clarificationDimensions": ["laterality", ""], "evidence": {"factRefs": ["f-1", "", 2]}},
            "odd"]}})"));
    EXPECT_EQ(some.fallbackReason(), QStringLiteral("model_unavailable"));
    ASSERT_EQ(some.suggestions().size(), 2);
    EXPECT_TRUE(some.hasSuggestions());
    // Confidence is text, written in the short form 0.8 and not with the extra digits of its
    // binary value.
    EXPECT_EQ(some.suggestions()[0].confidence(), QStringLiteral("0.8"));
    EXPECT_EQ(some.suggestions()[0].clarificationDimensions(), QStringList({QStringLiteral("laterality")}));
    EXPECT_EQ(some.suggestions()[0].evidenceFactRefs(),
              QStringList({QStringLiteral("f-1"), QStringLiteral("2")}));
    // The element "odd" is no object but still counts as a suggestion, with empty texts, which is
    // why the size above is 2.
    EXPECT_EQ(some.suggestions()[1].title(), QString());
}

// --- The action request's body ---------------------------------------------

TEST(ProblemReviewDocuments, ActionBodyLeavesBlanksOutAndWritesTheInstantInUtc)
{
    // Covers three ways to have no value: spaces, an empty string and an absent optional. The
    // braces fill the fields by position, so reordering the struct's members would change what
    // each value means.
    ProblemReviewQueueActionRequest bare{
        QStringLiteral("reject"), QStringLiteral("key-1"), 3, QStringLiteral("   "), QString(), std::nullopt};
    // Comparing the dumped text pins the order of the keys as well as the absence of the blank
    // members, which a comparison of JSON values might miss.
    EXPECT_EQ(bare.toJson().dump(),
              R"({"actionType":"reject","requestIdempotencyKey":"key-1","expectedVersion":3})");

    // 12:30 at an offset of 7200 seconds is 10:30 UTC, the instant expected in the body below.
    const QDateTime local(QDate(2026, 6, 1), QTime(12, 30), Qt::OffsetFromUTC, 2 * 3600);
    ProblemReviewQueueActionRequest full{QStringLiteral("defer"),
                                         QStringLiteral("key-2"),
                                         0,
                                         QStringLiteral(" other "),
                                         QStringLiteral("  call the lab  "),
                                         local};
    // Blankness decides whether a text is sent, but the text itself goes out untrimmed: " other "
    // keeps its spaces. A version of 0 is written too and not treated as missing.
    EXPECT_EQ(
        full.toJson().dump(),
        R"({"actionType":"defer","requestIdempotencyKey":"key-2","expectedVersion":0,)"
        R"("reasonCode":" other ","note":"  call the lab  ","deferredUntil":"2026-06-01T10:30:00.000Z"})");

    ProblemReviewQueueActionRequest localTime{QStringLiteral("defer"),
                                              QStringLiteral("k"),
                                              1,
                                              std::nullopt,
                                              std::nullopt,
                                              QDateTime(QDate(2026, 6, 1), QTime(12, 30), Qt::LocalTime)};
    // The written text depends on the machine's time zone, so the test checks the closing Z and
    // reads the value back instead of comparing a fixed string. `at` throws if the member was left
    // out.
    const QString written = QString::fromStdString(localTime.toJson().at("deferredUntil").get<std::string>());
    EXPECT_TRUE(written.endsWith(u'Z'));
    EXPECT_EQ(QDateTime::fromString(written, Qt::ISODateWithMs), localTime.deferredUntil->toUTC());
}

// --- Vocabulary --------------------------------------------------------------

TEST(ProblemReviewVocabulary, LabelsTonesAndChoices)
{
    EXPECT_EQ(problemReviewQueueStatuses(),
              QStringList({QStringLiteral("pending"), QStringLiteral("accepted"), QStringLiteral("rejected"),
                           QStringLiteral("superseded")}));
    EXPECT_EQ(problemReviewActionLabel(QStringLiteral("accept_and_commit")),
              QStringLiteral("Accept & Commit to Chart"));
    // A code without a label is returned unchanged, so an unknown action or reason still shows
    // something readable.
    EXPECT_EQ(problemReviewActionLabel(QStringLiteral("escalate")), QStringLiteral("escalate"));
    EXPECT_EQ(problemReviewReasonLabel(QStringLiteral("awaiting_follow_up_visit")),
              QStringLiteral("Awaiting follow-up visit"));
    EXPECT_EQ(problemReviewReasonLabel(QStringLiteral("new_onset")), QStringLiteral("new_onset"));

    // Tones ignore case, unlike `isPending`, and whatever is not accepted, rejected or superseded
    // falls to orange.
    const std::pair<const char *, const char *> tones[] = {
        {"accepted", "green"}, {"ACCEPTED", "green"}, {"Rejected", "red"}, {"superseded", "purple"},
        {"pending", "orange"}, {"unknown", "orange"}, {"", "orange"}};
    for (const auto &[status, tone] : tones)
        EXPECT_EQ(problemReviewStatusTone(QString::fromLatin1(status)), QString::fromLatin1(tone)) << status;

    // Reduces the choices to their codes, so the checks on order do not depend on the wording of
    // the labels.
    const auto codes = [](const QList<ProblemReviewReasonChoice> &choices) {
        QStringList list;
        for (const auto &choice : choices)
            list << choice.code;
        return list;
    };
    EXPECT_EQ(codes(problemReviewRejectReasons()).first(), QStringLiteral("insufficient_evidence"));
    EXPECT_EQ(codes(problemReviewDeferReasons()).first(), QStringLiteral("awaiting_clinician_context"));
    EXPECT_EQ(
        codes(problemReviewSupersedeReasons()),
        QStringList({QStringLiteral("duplicate_in_chart"), QStringLiteral("obsolete_after_new_evidence"),
                     QStringLiteral("covered_by_manual_problem_entry"), QStringLiteral("other")}));
    // Taking the addresses works because these functions return references to lists that outlive
    // the call. A change to return by value would not compile here.
    for (const auto *list :
         {&problemReviewRejectReasons(), &problemReviewDeferReasons(), &problemReviewSupersedeReasons()}) {
        EXPECT_EQ(list->last().code, QStringLiteral("other"));
        for (const auto &choice : *list)
            EXPECT_NE(choice.label, choice.code) << "every offered reason has a label";
    }
    ASSERT_EQ(problemReviewDeferPeriods().size(), 3);
    // Periods are held in hours: 7 days times 24 is 168.
    EXPECT_EQ(problemReviewDeferPeriods()[2].hours, 168);
    EXPECT_EQ(problemReviewDeferPeriods()[2].label, QStringLiteral("7 days"));

    // Starts from 09:05 local time and passes the same instant in UTC, so the expected text is
    // right on a machine in any zone.
    const QDateTime local(QDate(2025, 3, 7), QTime(9, 5), Qt::LocalTime);
    EXPECT_EQ(formatProblemReviewDateTime(local.toUTC()), QStringLiteral("2025-03-07 09:05"))
        << "written in local time, whatever the instant's zone";
}

// --- The list model ----------------------------------------------------------

TEST(ProblemReviewItemsModel, RowsShowTheItemsTexts)
{
    const QDateTime created(QDate(2025, 3, 7), QTime(9, 5), Qt::LocalTime);
    const QDateTime until(QDate(2025, 4, 1), QTime(8, 0), Qt::LocalTime);
    // In these brace lists a group of pairs becomes an object, while one bare pair would become an
    // array. That is why `conditionPayload` stands in doubled braces.
    Json deferred = {{"id", "a"},
                     {"status", "superseded"},
                     {"reason_codes", Json::array({"duplicate_in_chart", "other"})},
                     {"payload_json", {{"conditionPayload", {{"code", "I10"}, {"display", "Hypertension"}}}}},
                     {"created_at", created.toUTC().toString(Qt::ISODate).toStdString()},
                     {"deferred_until", until.toUTC().toString(Qt::ISODate).toStdString()},
                     {"isDeferred", true}};
    // Has an instant but is not deferred, a combination needed for the check on its empty deferred
    // text.
    Json notDeferred = {{"id", "b"}, {"deferred_until", "2025-04-01T08:00:00Z"}, {"isDeferred", false}};
    ProblemReviewQueueItemsModel model;
    int resets = 0;
    // Counts full resets, which make a view rebuild its rows and can lose its scroll position or
    // selection.
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [&] { ++resets; });
    const QList<ProblemReviewQueueItem> items = {ProblemReviewQueueItem::fromJson(deferred),
                                                 ProblemReviewQueueItem::fromJson(notDeferred)};
    model.setItems(items);
    // A separate QList with equal contents, so the model must recognise the same list even when it
    // arrives as another object.
    model.setItems(QList<ProblemReviewQueueItem>(items));
    EXPECT_EQ(resets, 1) << "the list a state already holds keeps its rows";
    // One item fewer is a real change, so the reset count must rise, which shows that the model
    // does not simply ignore later calls.
    model.setItems({items.last()});
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(model.count(), 1);
    model.setItems(items);
    ASSERT_EQ(model.rowCount(), 2);
    // `toString` turns an invalid variant into an empty string, so an empty result here does not
    // tell an empty text from a missing one. The out-of-range check further down therefore asks
    // `isValid` directly.
    const auto role = [&](int row, ProblemReviewQueueItemsModel::Role r) {
        return model.data(model.index(row), r).toString();
    };
    EXPECT_EQ(role(0, ProblemReviewQueueItemsModel::ItemIdRole), QStringLiteral("a"));
    EXPECT_EQ(role(0, ProblemReviewQueueItemsModel::DisplayLabelRole), QStringLiteral("Hypertension"));
    EXPECT_EQ(role(0, ProblemReviewQueueItemsModel::ConditionCodeRole), QStringLiteral("I10"));
    EXPECT_EQ(role(0, ProblemReviewQueueItemsModel::CreatedTextRole), QStringLiteral("2025-03-07 09:05"));
    EXPECT_EQ(role(0, ProblemReviewQueueItemsModel::DeferredUntilTextRole),
              QStringLiteral("2025-04-01 08:00"));
    EXPECT_EQ(role(0, ProblemReviewQueueItemsModel::StatusUpperRole), QStringLiteral("SUPERSEDED"));
    EXPECT_EQ(role(0, ProblemReviewQueueItemsModel::StatusToneRole), QStringLiteral("purple"));
    EXPECT_EQ(role(0, ProblemReviewQueueItemsModel::FirstReasonCodeRole),
              QStringLiteral("duplicate_in_chart"))
        << "the code itself, not its label";
    EXPECT_EQ(role(1, ProblemReviewQueueItemsModel::DeferredUntilTextRole), QString())
        << "an instant on an item that is not deferred stays off the list";
    EXPECT_EQ(role(1, ProblemReviewQueueItemsModel::ConditionCodeRole), QString());
    EXPECT_EQ(role(1, ProblemReviewQueueItemsModel::FirstReasonCodeRole), QString());
    EXPECT_EQ(model.itemIdAt(1), QStringLiteral("b"));
    // The model has two rows, so 2 is the first row past the end and gives an empty id instead of
    // reading outside the list.
    EXPECT_EQ(model.itemIdAt(2), QString());
    EXPECT_FALSE(model.data(model.index(5), ProblemReviewQueueItemsModel::ItemIdRole).isValid());
    // QML delegates reach a role by this name, so a renamed role would break them at run time
    // without a compile error.
    EXPECT_EQ(model.roleNames().value(ProblemReviewQueueItemsModel::DeferredUntilTextRole),
              QByteArray("deferredUntilText"));
}

} // namespace
} // namespace np::test
