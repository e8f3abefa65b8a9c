/*
 * Feeds hand-built transcript payloads to the medical transcript parser and compares either the
 * whole list of events it returns or the exact text of the FormatException it throws. Small
 * builders make the JSON, transcriptMessage frames it and decodes it with the real codec, and two
 * shared const parsers cover the modes with and without mandatory speaker labels. Two tables drive
 * this path, one of accepted and one of rejected payloads, and a payload is built only when its
 * test runs. Envelope headers are checked separately with messages assembled by hand, since the
 * table path only varies the payload.
 */
#include "app/dictation/aws_event_stream_codec.h"
#include "app/dictation/aws_medical_transcript_parser.h"
#include "foundation/format_exception.h"
#include "tests/dictation/event_stream_frames.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace np {

// Readable failures: a whole result on one line.
void PrintTo(const DictationTranscriptEvent &event, std::ostream *out)
{
    *out << event.resultId.toStdString() << (event.isPartial ? " partial " : " final ") << event.startMs
         << "-" << event.endMs << " \"" << event.transcript.toStdString() << "\" items";
    // An absent confidence prints as -1, which the parser refuses as input, so it cannot be
    // confused with a real score. An absent type prints as a dash.
    for (const auto &item : event.items)
        *out << " [" << item.startOffset << "," << item.endOffset << " " << item.confidence.value_or(-1)
             << " " << item.type.value_or(QStringLiteral("-")).toStdString() << "]";
    *out << " phi";
    for (const auto &span : event.phiSpans)
        *out << " " << span.toJson().dump();
    *out << " turns";
    for (const auto &turn : event.speakerTurns)
        *out << " [" << turn.speakerLabel.toStdString() << " " << turn.startOffset << "," << turn.endOffset
             << " \"" << turn.text.toStdString() << "\"]";
}

namespace {

using Json = nlohmann::ordered_json;
using Item = DictationConfidenceItem;
using Phi = DictationPhiSpan;
using Turn = DictationSpeakerTurn;

// These objects are const and shared by the tests below. The default-built parser does not demand
// speaker labels, and the expected PHI spans show that its provider version is "streaming-api",
// the same text that is passed explicitly to the conversation parser.
const AwsEventStreamCodec codec;
const AwsMedicalTranscriptParser dictationParser;
const AwsMedicalTranscriptParser conversationParser(QStringLiteral("streaming-api"), true);

// Sends the payload through a complete frame and back through the codec, so the parser receives a
// message as decoding produces it.
AwsEventStreamMessage transcriptMessage(const Json &payload)
{
    return codec.decode(test::transcriptFrame(QByteArray::fromStdString(payload.dump())));
}

// Takes the list of results, not a single result. In nlohmann brace lists, a list whose elements
// are all pairs starting with a string becomes an object and other lists become arrays, so
// payloadOf({result}) gives an array holding one result.
Json payloadOf(Json results)
{
    return {{"Transcript", {{"Results", std::move(results)}}}};
}

// The result spans 1.0 to 2.0 seconds under the id r1, which matches the 1000 to 2000 ms that
// finalEvent expects. Cases that need another time, a partial flag or a missing field edit the
// returned JSON.
Json finalResult(const char *transcript, Json items, Json entities = Json::array())
{
    return {{"ResultId", "r1"},
            {"IsPartial", false},
            {"StartTime", 1.0},
            {"EndTime", 2.0},
            {"Alternatives",
             {{{"Transcript", transcript}, {"Items", std::move(items)}, {"Entities", std::move(entities)}}}}};
}

// Times are in seconds. Confidence is a Json value rather than a double so that a case can pass it
// as text, such as "1.0".
Json word(const char *content, double start, double end, Json speaker = nullptr, Json confidence = 0.9)
{
    Json item{{"Type", "pronunciation"},
              {"Content", content},
              {"StartTime", start},
              {"EndTime", end},
              {"Confidence", std::move(confidence)}};
    // Without a speaker the key is left out altogether instead of being sent as null, so the
    // unlabelled cases test a missing field.
    if (!speaker.is_null())
        item["Speaker"] = std::move(speaker);
    return item;
}

// With neither times nor confidence, the item can be placed by its text alone and its expected
// confidence is nullopt.
Json untimedWord(const char *content)
{
    return {{"Type", "pronunciation"}, {"Content", content}};
}

// Punctuation has no times and no confidence here, which is why the expected items for it hold
// std::nullopt.
Json punctuation(const char *content, Json speaker = nullptr)
{
    Json item{{"Type", "punctuation"}, {"Content", content}};
    if (!speaker.is_null())
        item["Speaker"] = std::move(speaker);
    return item;
}

// When start and end are not given they are sent as explicit nulls, and the parser then has to
// locate the entity by its text.
Json entity(const char *content, const char *category, Json start = nullptr, Json end = nullptr)
{
    return {{"Content", content},
            {"Category", category},
            {"StartTime", std::move(start)},
            {"EndTime", std::move(end)}};
}

// Counterpart of finalResult: the id, the final flag and the times are fixed to the values that
// builder writes. The last member of the event stays empty, as it does in every expected event of
// this file.
DictationTranscriptEvent finalEvent(const QString &transcript, QList<Item> items, QList<Phi> phi = {},
                                    QList<Turn> turns = {})
{
    return {QStringLiteral("r1"), false, 1000, 2000, transcript, std::move(items), std::move(phi),
            std::move(turns),     {}};
}

// Start and end are offsets into the transcript, end exclusive, and not times. The default
// confidence equals the default of word, so the two can be paired without repeating it.
Item pronounced(qint64 start, qint64 end, double confidence = 0.9)
{
    return {start, end, confidence, QStringLiteral("pronunciation")};
}

// The category is given in the form the parser reports, in capitals, while the payloads spell it
// in lower or mixed case.
Phi phi(qint64 start, qint64 end, const char *category)
{
    return {start, end, QString::fromUtf8(category), QStringLiteral("streaming-api")};
}

// One accepted payload with the full list of events it must give. The payload is a function, so
// its JSON is built inside the running test and not during static initialisation.
struct ParseCase {
    const char *name;
    bool requireSpeakerLabels;
    std::function<Json()> payload;
    QList<DictationTranscriptEvent> expected;
};

const ParseCase kParseCases[] = {
    {"PartialResultKeepsOnlyItsText",
     false,
     [] {
         // The payload carries a timed, labelled word and an entity that would fill the items, the
         // PHI spans and the speaker turns of a final result. The expected lists are empty because
         // the result is partial.
         Json result = finalResult("Hello there", Json::array({word("Hello", 1, 1.5, "0")}),
                                   Json::array({entity("Hello", "name")}));
         result["IsPartial"] = true;
         return payloadOf({result});
     },
     {{QStringLiteral("r1"), true, 1000, 2000, QStringLiteral("Hello there"), {}, {}, {}, {}}}},
    {"TimesRoundHalvesAwayFromZeroAndReadNumericText",
     false,
     [] {
         // 0.0025 s is 2.5 ms and becomes 3, and 1.2345 s is 1234.5 ms and becomes 1235; rounding
         // halves to even would give 2 and 1234. The end time is also text with blanks around it,
         // and the numeric id 42 is reported as the text "42".
         Json partial{{"ResultId", 42},
                      {"IsPartial", true},
                      {"StartTime", 0.0025},
                      {"EndTime", " 1.2345 "},
                      {"Alternatives", {{{"Transcript", "ok"}}}}};
         return payloadOf({partial});
     },
     {{QStringLiteral("42"), true, 3, 1235, QStringLiteral("ok"), {}, {}, {}, {}}}},
    {"ResultsWithoutTextYieldNothing",
     false,
     [] {
         // A result with no alternatives, with empty text or with no text at all is skipped
         // without an error. The fourth result must still come through, which shows that skipping
         // one does not end the loop over the rest.
         Json noAlternatives = finalResult("x", Json::array());
         noAlternatives["Alternatives"] = Json::array();
         Json emptyText = finalResult("", Json::array());
         Json missingText = finalResult("x", Json::array());
         missingText["Alternatives"][0].erase("Transcript");
         return payloadOf({noAlternatives, emptyText, missingText, finalResult("kept", Json::array())});
     },
     {finalEvent(QStringLiteral("kept"), {})}},
    {"RepeatedWordMapsToItsNextOccurrence",
     false,
     [] {
         // Each search starts where the previous item ended. The second "the" is therefore found
         // at 12 to 15, after "saw" ended at 11, and not again at 0 to 3.
         return payloadOf({finalResult("the cat saw the dog.",
                                       {word("the", 1, 1.1), word("cat", 1.1, 1.2), word("saw", 1.2, 1.3),
                                        word("the", 1.3, 1.4), word("dog", 1.4, 1.5), punctuation(".")})});
     },
     {finalEvent(QStringLiteral("the cat saw the dog."),
                 {pronounced(0, 3),
                  pronounced(4, 7),
                  pronounced(8, 11),
                  pronounced(12, 15),
                  pronounced(16, 19),
                  {19, 20, std::nullopt, QStringLiteral("punctuation")}})}},
    {"CaseOnlyDifferenceMapsWithoutShiftingOffsets",
     false,
     [] {
         // U+0130 lower-cases to two units as a whole string; offsets must
         // stay those of the transcript.
         return payloadOf({finalResult("İstanbul İzmir ok",
                                       {untimedWord("istanbul"), untimedWord("izmir"), untimedWord("OK")},
                                       Json::array({entity("IZMIR", "address")}))});
     },
     {finalEvent(QStringLiteral("İstanbul İzmir ok"),
                 {{0, 8, std::nullopt, QStringLiteral("pronunciation")},
                  {9, 14, std::nullopt, QStringLiteral("pronunciation")},
                  {15, 17, std::nullopt, QStringLiteral("pronunciation")}},
                 {phi(9, 14, "ADDRESS")})}},
    {"EntitiesByTimeAndByText",
     false,
     [] {
         // The first entity's times, 1.25 to 1.55, overlap John (1.2 to 1.4) and the first Smith
         // (1.4 to 1.6) without covering either fully, and give 8 to 18. Its text still agrees
         // once case and runs of blanks are ignored. The second entity has no times and takes the
         // next free Smith at 23 to 28.
         return payloadOf({finalResult(
             "Patient John Smith saw Smith today",
             {word("Patient", 1.0, 1.2), word("John", 1.2, 1.4), word("Smith", 1.4, 1.6),
              word("saw", 1.6, 1.7), word("Smith", 1.7, 1.9), word("today", 1.9, 2.0, nullptr, "1.0")},
             {entity(" john \t SMITH ", "name", 1.25, 1.55), entity("smith", "Name"),
              // Times that cover no word fall back to the text.
              entity("today", "date", "5", "6")})});
     },
     {finalEvent(QStringLiteral("Patient John Smith saw Smith today"),
                 {pronounced(0, 7), pronounced(8, 12), pronounced(13, 18), pronounced(19, 22),
                  pronounced(23, 28), pronounced(29, 34, 1.0)},
                 {phi(8, 18, "NAME"), phi(23, 28, "NAME"), phi(29, 34, "DATE")})}},
    {"SpeakersCarryOverToUnlabelledItems",
     false,
     [] {
         // "spk_0" and "0" both normalise to label 0 and "SPK_01" to label 1, so the prefix, its
         // case and a leading zero do not split a turn. The full stop has no label and stays with
         // speaker 0, giving the turn 0 to 9. The speaker-change item is dropped before mapping,
         // since its content does not occur in the transcript.
         return payloadOf({finalResult("Hi there. Yes", {word("Hi", 1, 1.1, "spk_0"),
                                                         word("there", 1.1, 1.2, "0"),
                                                         punctuation("."),
                                                         {{"Type", "speaker-change"}, {"Content", "ignored"}},
                                                         word("Yes", 1.3, 1.4, "SPK_01")})});
     },
     {finalEvent(QStringLiteral("Hi there. Yes"),
                 {pronounced(0, 2),
                  pronounced(3, 8),
                  {8, 9, std::nullopt, QStringLiteral("punctuation")},
                  pronounced(10, 13)},
                 {},
                 {{QStringLiteral("0"), 0, 9, QStringLiteral("Hi there.")},
                  {QStringLiteral("1"), 10, 13, QStringLiteral("Yes")}})}},
    {"DictationToleratesItemsBeforeTheFirstLabel",
     false,
     [] {
         // "Okay" comes before any label, so it is kept as an item but belongs to no turn. "so"
         // opens the turn for label 7 at offset 5, and the unlabelled "ready" extends it to 13.
         return payloadOf({finalResult("Okay so ready", {word("Okay", 1, 1.1), word("so", 1.1, 1.2, "spk_07"),
                                                         word("ready", 1.2, 1.3)})});
     },
     {finalEvent(QStringLiteral("Okay so ready"), {pronounced(0, 4), pronounced(5, 7), pronounced(8, 13)}, {},
                 {{QStringLiteral("7"), 5, 13, QStringLiteral("so ready")}})}},
    {"ConversationWithEveryItemLabelled",
     true,
     [] {
         // Even when labels are required, the closing full stop may lack one because it is
         // punctuation and takes over speaker 2. A word without a label is refused, as the fault
         // table shows.
         return payloadOf(
             {finalResult("Pain? Yes.", {word("Pain", 1, 1.1, "spk_1"), punctuation("?", "spk_1"),
                                         word("Yes", 1.2, 1.3, "spk_2"), punctuation(".")})});
     },
     {finalEvent(QStringLiteral("Pain? Yes."),
                 {pronounced(0, 4),
                  {4, 5, std::nullopt, QStringLiteral("punctuation")},
                  pronounced(6, 9),
                  {9, 10, std::nullopt, QStringLiteral("punctuation")}},
                 {},
                 {{QStringLiteral("1"), 0, 5, QStringLiteral("Pain?")},
                  {QStringLiteral("2"), 6, 10, QStringLiteral("Yes.")}})}},
};

// The fixture has no state of its own; it only ties the test body to the table's parameter type.
class AwsMedicalTranscriptParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AwsMedicalTranscriptParse, GivesTheResults)
{
    const auto &c = GetParam();
    const auto &parser = c.requireSpeakerLabels ? conversationParser : dictationParser;
    // The comparison covers the complete list, so an extra event, a missing one or a changed order
    // fails as well as a wrong field.
    EXPECT_EQ(parser.parse(transcriptMessage(c.payload())), c.expected);
}

// The case name becomes part of the test name, so it must be unique in its table and use only
// characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Payloads, AwsMedicalTranscriptParse, ::testing::ValuesIn(kParseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// One payload the parser must refuse, with the exact exception text. The text matters because
// several faults would otherwise look alike and a case could pass for the wrong reason.
struct FaultCase {
    const char *name;
    bool requireSpeakerLabels;
    std::function<Json()> payload;
    const char *message;
};

// Starts from a result that parses in both modes, with its words labelled and its full stop taking
// over the label, and applies one change. The fault under test is then the only reason for a
// refusal.
Json withResult(const std::function<void(Json &)> &change)
{
    Json result = finalResult("Hello world.",
                              {word("Hello", 1, 1.5, "0"), word("world", 1.5, 2, "0"), punctuation(".")},
                              Json::array({entity("world", "address")}));
    change(result);
    return payloadOf({result});
}

// Returns a reference into the given result, so edits through it change the payload itself. It
// must not be kept once the result or its list of alternatives is replaced.
Json &firstAlternative(Json &result)
{
    return result["Alternatives"][0];
}

// Limits are probed close to the edge: an end of 0.9994 s rounds to 999 ms against a start of
// 1000, and confidences of 1.01 and -0.01 lie just outside 0 to 1. Speaker 30 is refused, and so
// is "007", although the two-digit "spk_07" is accepted above.
const FaultCase kFaults[] = {
    {"PayloadNotAnObject", false, [] { return Json::array(); }, "transcript payload must be an object"},
    {"TranscriptMissing", false,
     [] {
         return Json{{"Other", 1}};
     },
     "Transcript must be an object"},
    {"ResultsNotAnArray", false,
     [] {
         // The inner braces hold a single pair, so Results becomes the object {"a":1} and not an
         // array.
         return Json{{"Transcript", {{"Results", {{"a", 1}}}}}};
     },
     "Transcript.Results must be an array"},
    {"ResultNotAnObject", false, [] { return payloadOf({"r1"}); }, "MedicalResult must be an object"},
    {"ResultIdMissing", false, [] { return withResult([](Json &r) { r.erase("ResultId"); }); },
     "ResultId is required"},
    {"ResultIdEmpty", false, [] { return withResult([](Json &r) { r["ResultId"] = ""; }); },
     "ResultId is required"},
    {"IsPartialAsText", false, [] { return withResult([](Json &r) { r["IsPartial"] = "false"; }); },
     "MedicalResult.IsPartial must be boolean"},
    {"StartTimeMissing", false, [] { return withResult([](Json &r) { r.erase("StartTime"); }); },
     "StartTime must be a non-negative number"},
    {"EndTimeNull", false, [] { return withResult([](Json &r) { r["EndTime"] = nullptr; }); },
     "EndTime must be a non-negative number"},
    {"EndTimeNegative", false, [] { return withResult([](Json &r) { r["EndTime"] = -1; }); },
     "AWS time value is invalid"},
    {"StartTimeNotNumeric", false, [] { return withResult([](Json &r) { r["StartTime"] = "soon"; }); },
     "AWS time value is invalid"},
    {"StartTimeInfinite", false, [] { return withResult([](Json &r) { r["StartTime"] = "inf"; }); },
     "AWS time value is invalid"},
    {"StartTimeBeyondWholeMilliseconds", false,
     [] { return withResult([](Json &r) { r["EndTime"] = 1e300; }); }, "AWS time value is invalid"},
    {"EndBeforeStart", false, [] { return withResult([](Json &r) { r["EndTime"] = 0.9994; }); },
     "MedicalResult time range is invalid"},
    {"AlternativesMissing", false, [] { return withResult([](Json &r) { r.erase("Alternatives"); }); },
     "Alternatives must be an array"},
    {"AlternativeNotAnObject", false,
     [] { return withResult([](Json &r) { r["Alternatives"] = {"text"}; }); },
     "MedicalAlternative must be an object"},
    {"ItemsNotAnArray", false, [] { return withResult([](Json &r) { firstAlternative(r)["Items"] = "x"; }); },
     "MedicalAlternative.Items must be an array"},
    {"ItemNotAnObject", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][1] = 3; }); },
     "MedicalItem[1] must be an object"},
    {"ItemContentEmpty", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][0]["Content"] = ""; }); },
     "MedicalItem.Content is required"},
    {"ItemNotInTranscript", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][0]["Content"] = "Goodbye"; }); },
     "Medical item cannot be mapped to transcript offsets"},
    {"ItemsOutOfOrder", false,
     [] {
         // With the two words swapped, "world" is found at 6 to 11 and the search for "Hello" then
         // starts at 11, where it no longer occurs. Both words are in the transcript, so only
         // their order causes the refusal.
         return withResult(
             [](Json &r) { std::swap(firstAlternative(r)["Items"][0], firstAlternative(r)["Items"][1]); });
     },
     "Medical item cannot be mapped to transcript offsets"},
    {"ItemEndsBeforeItStarts", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][1]["EndTime"] = 1.4; }); },
     "Medical item time range is invalid"},
    {"ItemTimeNotNumeric", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][1]["StartTime"] = true; }); },
     "AWS time value is invalid"},
    {"SpeakerThirty", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][0]["Speaker"] = "spk_30"; }); },
     "Medical speaker label is invalid"},
    {"SpeakerThreeDigits", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][0]["Speaker"] = "007"; }); },
     "Medical speaker label is invalid"},
    {"SpeakerPrefixOnly", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][0]["Speaker"] = "spk_"; }); },
     "Medical speaker label is invalid"},
    {"ConfidenceAboveOne", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][0]["Confidence"] = 1.01; }); },
     "AWS confidence value is invalid"},
    {"ConfidenceBelowZero", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][0]["Confidence"] = "-0.01"; }); },
     "AWS confidence value is invalid"},
    {"EntitiesNotAnArray", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Entities"] = Json::object(); }); },
     "MedicalAlternative.Entities must be an array"},
    {"EntityNotAnObject", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Entities"][0] = "world"; }); },
     "MedicalEntity[0] must be an object"},
    {"EntityContentMissing", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Entities"][0].erase("Content"); }); },
     "MedicalEntity.Content is required"},
    {"EntityCategoryEmpty", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Entities"][0]["Category"] = ""; }); },
     "MedicalEntity.Category is required"},
    {"EntityTimeNegative", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Entities"][0]["StartTime"] = -0.5; }); },
     "AWS time value is invalid"},
    {"EntityTimesCoverOtherWords", false,
     [] {
         // The times cover "Hello" (1.0 to 1.5) while the entity says "world". Times that reach
         // some word must agree with its text; the fallback to a text search applies only when
         // they reach none.
         return withResult([](Json &r) {
             firstAlternative(r)["Entities"][0]["StartTime"] = 1.0;
             firstAlternative(r)["Entities"][0]["EndTime"] = 1.2;
         });
     },
     "Medical entity time range disagrees with transcript text"},
    {"EntityNotInTranscript", false,
     [] { return withResult([](Json &r) { firstAlternative(r)["Entities"][0]["Content"] = "Boston"; }); },
     "Medical entity cannot be mapped to transcript offsets"},
    {"LaterResultFailsTheWholeMessage", false,
     [] {
         Json payload = withResult([](Json &) {});
         // Appends a copy of the valid first result and then spoils only the copy. The good result
         // ahead of it must not be returned, because one bad result rejects the whole message.
         payload["Transcript"]["Results"].push_back(payload["Transcript"]["Results"][0]);
         payload["Transcript"]["Results"][1]["IsPartial"] = nullptr;
         return payload;
     },
     "MedicalResult.IsPartial must be boolean"},
    {"ConversationWithoutItems", true,
     [] { return withResult([](Json &r) { firstAlternative(r).erase("Items"); }); },
     "Medical conversation result is missing speaker labels"},
    {"ConversationWordWithoutLabel", true,
     [] { return withResult([](Json &r) { firstAlternative(r)["Items"][0].erase("Speaker"); }); },
     "Medical pronunciation item is missing a speaker label"},
    {"ConversationPunctuationBeforeFirstLabel", true,
     [] {
         return withResult([](Json &r) {
             // The dash is added to the transcript as well as to the items, so it maps to offset 0
             // and the missing label is the only fault. No earlier speaker exists for it to take
             // over, unlike the full stop at the end.
             firstAlternative(r)["Transcript"] = "- Hello world.";
             firstAlternative(r)["Items"].insert(firstAlternative(r)["Items"].begin(), punctuation("-"));
         });
     },
     "Medical conversation item is missing a speaker label"},
};

// Kept apart from the accepted cases because its parameter carries a message instead of events.
class AwsMedicalTranscriptFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AwsMedicalTranscriptFault, RejectsTheMessage)
{
    const auto &c = GetParam();
    const auto &parser = c.requireSpeakerLabels ? conversationParser : dictationParser;
    // Built outside the try block, so that an exception from framing or decoding is not taken for
    // the parser's refusal.
    const auto message = transcriptMessage(c.payload());
    try {
        parser.parse(message);
        // Reached only when parse returns normally; without it, an accepted payload would let the
        // test pass. An exception of another type is not caught here and also fails the test.
        ADD_FAILURE() << "accepted";
    } catch (const FormatException &error) {
        EXPECT_STREQ(error.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, AwsMedicalTranscriptFault, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AwsMedicalTranscriptParser, ReadsOnlyJsonTranscriptEvents)
{
    // An empty list of results is a valid payload, so in this test a refusal can only come from
    // the headers or from the altered bytes.
    const QByteArray json = R"({"Transcript":{"Results":[]}})";
    // Turns the result of a parse into one comparable string. Only FormatException is caught, so
    // an exception straight from the JSON library would escape and fail the test.
    const auto failure = [](const AwsEventStreamMessage &message) -> std::string {
        try {
            dictationParser.parse(message);
            return "accepted";
        } catch (const FormatException &error) {
            return error.what();
        }
    };
    const QList<std::pair<QString, QString>> good{{":message-type", "event"},
                                                  {":event-type", "TranscriptEvent"},
                                                  {":content-type", "application/json"}};
    EXPECT_EQ(failure({good, json}), "accepted");
    // Each of the three headers is first given a wrong value by appending one letter and is then
    // removed, while the other two stay correct. The index printed on failure tells which header
    // it was.
    for (int changed = 0; changed < good.size(); ++changed) {
        auto headers = good;
        headers[changed].second += u'x';
        EXPECT_EQ(failure({headers, json}), "Unexpected AWS Medical transcript envelope") << changed;
        headers.removeAt(changed);
        EXPECT_EQ(failure({headers, json}), "Unexpected AWS Medical transcript envelope") << changed;
    }
    // A byte that is not valid UTF-8 and a text that breaks off must both be refused. Only the
    // refusal is checked, as the wording is not fixed by this test.
    EXPECT_NE(failure({good, "{\"Transcript\":\xFF}"}), "accepted");
    EXPECT_NE(failure({good, "{\"Transcript\":"}), "accepted");
}

TEST(DictationPhiSpan, JsonNamesTheProvider)
{
    // Comparing the dumped text fixes the order of the members as well as their values, including
    // the provider name that the builder does not supply.
    EXPECT_EQ(
        phi(3, 9, "NAME").toJson().dump(),
        R"({"startOffset":3,"endOffset":9,"category":"NAME","provider":"aws-transcribe-medical","providerVersion":"streaming-api"})");
}

} // namespace
} // namespace np
