/*
 * Pins down how TransientSafeHarborScrubber turns one transcript turn into text with
 * [REDACTED_...] markers, when it refuses a turn, and what it carries to the next one. Tables of
 * cases drive scrub() through provider spans, carried context and the detector patterns, then
 * check text, categories and marker records. Further tables cover nextIdentityContext(), which
 * takes the previous context and the scrubbed text and returns the context for the following
 * scrub(). The scrubber objects keep nothing between turns here, so the caller has to pass that
 * string along. Offsets are UTF-16 code units, with the end exclusive.
 */
#include "app/transient/transient_safe_harbor_patterns.h"
#include "app/transient/transient_safe_harbor_scrubber.h"
#include "foundation/ecma_pattern.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

// It stands in the global namespace, beside QString, so that googletest finds it by
// argument-dependent lookup and failed comparisons show readable text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace np {
namespace {

// Start is inclusive and end exclusive, counted in the untrimmed turn: in "My name is Ann." the
// name is span(11, 14). Nothing is checked here, so cases can build empty, negative or overlong
// spans on purpose.
DictationPhiSpan span(qint64 start, qint64 end, const char *category)
{
    return DictationPhiSpan{start, end, QString::fromUtf8(category), QStringLiteral("streaming-api")};
}

// Folds both outcomes into one string so that a single table column can expect either a scrubbed
// text or a refusal. Only FormatException is turned into text; another exception type escapes and
// fails the test.
std::string scrubbedOrError(const QList<DictationPhiSpan> &spans, const QString &context, const QString &text)
{
    try {
        return TransientSafeHarborScrubber().scrub(spans, context, text).text.toStdString();
    } catch (const FormatException &error) {
        return "error: " + error.message().toStdString();
    }
}

TEST(TransientSafeHarborPatterns, EveryPatternCompiles)
{
    // Entries with a null detectorCategory must compile too but are left out of this count, so the
    // total has to be changed together with the number of detector entries in the table.
    int detectors = 0;
    for (const auto &source : transientSafeHarborPatternSources()) {
        EXPECT_NO_THROW(EcmaPattern(QStringView(source.source), source.flags)) << source.name;
        detectors += source.detectorCategory != nullptr;
    }
    EXPECT_EQ(detectors, 16);
}

// The two views do not own their characters. They must point at string literals or at objects that
// live as long as the tests, as kEmojiAtTheRepeatLimit does; a view of a temporary QString would
// dangle by the time the case runs.
struct DetectorCase {
    const char *name;
    QStringView text;
    QStringView expected;
    // Compared as an ordered list. In the SeveralInOrder case the e-mail address comes first in
    // the text, yet DATE is expected before EMAIL, so the order is not that of the text. An empty
    // list means nothing was redacted.
    QStringList categories;
};

// Gives failure reports the case name; without it googletest would fall back to dumping the bytes
// of the struct.
void PrintTo(const DetectorCase &c, std::ostream *os)
{
    *os << c.name;
}

// The detector's tail is 79 code units: 78 letters and the first half of the emoji.
const QString kEmojiAtTheRepeatLimit =
    QStringLiteral("city: A") + QString(78, u'x') + QStringLiteral("\U0001F600 after");

class Detectors : public ::testing::TestWithParam<DetectorCase> {};

// Passes no spans and no context, so whatever is replaced was found by the patterns alone.
TEST_P(Detectors, ReplaceWhatTheyFind)
{
    const auto &c = GetParam();
    const auto result = TransientSafeHarborScrubber().scrub({}, {}, c.text.toString());
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(result.categories, c.categories);
    // Ties the records to the text: a marker without a record, or a record without a marker, makes
    // the two counts differ even when the text itself is right.
    EXPECT_EQ(result.redactions.size(), result.text.count(u"[REDACTED_"));
}

// Hits stand beside near misses that fix the limits. An octet of 256 is no address, 92 years is
// replaced while 89 stays, and 555-123-4567 is not picked out of 9555-123-4567. The end of a match
// matters as well: the address takes the full stop of "St.", whereas the geography match runs over
// the comma in "Springfield, by the river" and leaves the full stop after it. Loosening a pattern
// tends to show up first in the cases whose expected text equals the input.
INSTANTIATE_TEST_SUITE_P(
    SafeHarbor, Detectors,
    ::testing::Values(
        DetectorCase{
            "Email", u"Write to Jane.Doe@Example.org today", u"Write to [REDACTED_EMAIL] today", {"EMAIL"}},
        DetectorCase{"Url", u"see https://x.example/a?b=1 now", u"see [REDACTED_URL] now", {"URL"}},
        DetectorCase{"UrlWww", u"WWW.clinic.test/p", u"[REDACTED_URL]", {"URL"}},
        DetectorCase{
            "IpAddress", u"host 192.168.0.1 down", u"host [REDACTED_IP_ADDRESS] down", {"IP_ADDRESS"}},
        DetectorCase{"IpOctetTooLarge", u"host 256.1.1.1 down", u"host 256.1.1.1 down", {}},
        DetectorCase{"Ssn", u"SSN 123-45-6789.", u"SSN [REDACTED_SSN].", {"SSN"}},
        DetectorCase{"SsnBare", u"id 123456789", u"id [REDACTED_SSN]", {"SSN"}},
        DetectorCase{
            "PhoneWithExtension", u"call (555) 123-4567 ext. 89", u"call [REDACTED_PHONE]", {"PHONE"}},
        DetectorCase{"PhoneCountryCode", u"+1 555.123.4567x2", u"[REDACTED_PHONE]", {"PHONE"}},
        DetectorCase{"PhoneInsideLongerNumber", u"ref 9555-123-4567", u"ref 9555-123-4567", {}},
        DetectorCase{"NumericDates",
                     u"seen 3/14/2024 and 12-31",
                     u"seen [REDACTED_DATE] and [REDACTED_DATE]",
                     {"DATE"}},
        DetectorCase{"SpelledDate", u"born march 3rd, 1931 here", u"born [REDACTED_DATE] here", {"DATE"}},
        DetectorCase{"AgeOver89", u"a 92 years old man", u"a [REDACTED_AGE_OVER_89] man", {"AGE_OVER_89"}},
        DetectorCase{"AgeShort",
                     u"101 y/o and 95yo",
                     u"[REDACTED_AGE_OVER_89] and [REDACTED_AGE_OVER_89]",
                     {"AGE_OVER_89"}},
        DetectorCase{"Age89Kept", u"an 89 years old man", u"an 89 years old man", {}},
        DetectorCase{"ZipCode", u"postcode 02139 only", u"postcode [REDACTED_ZIP_CODE] only", {"ZIP_CODE"}},
        DetectorCase{"AddressTakesFullStop",
                     u"lives at 42 Old Elm St. Fine",
                     u"lives at [REDACTED_ADDRESS] Fine",
                     {"ADDRESS"}},
        DetectorCase{"Geography",
                     u"city: Springfield, by the river. Fine",
                     u"[REDACTED_GEOGRAPHY]. Fine",
                     {"GEOGRAPHY"}},
        DetectorCase{"MedicalRecordNumber",
                     u"MRN A1234567 noted",
                     u"[REDACTED_MEDICAL_RECORD_NUMBER] noted",
                     {"MEDICAL_RECORD_NUMBER"}},
        DetectorCase{"AccountOrPlanId",
                     u"member id: XJ-5512.7 ok",
                     u"[REDACTED_ACCOUNT_OR_PLAN_ID] ok",
                     {"ACCOUNT_OR_PLAN_ID"}},
        DetectorCase{"DeviceOrVehicleId",
                     u"serial number SN-9981",
                     u"[REDACTED_DEVICE_OR_VEHICLE_ID]",
                     {"DEVICE_OR_VEHICLE_ID"}},
        DetectorCase{"OtherUniqueIdentifier",
                     u"DICOM UID 1.2.840.1008",
                     u"[REDACTED_OTHER_UNIQUE_IDENTIFIER]",
                     {"OTHER_UNIQUE_IDENTIFIER"}},
        DetectorCase{"BiometricIdentifier",
                     u"fingerprint hash is AB12-CD34",
                     u"[REDACTED_BIOMETRIC_IDENTIFIER]",
                     {"BIOMETRIC_IDENTIFIER"}},
        // A later detector sees the earlier markers and its own category joins the list.
        DetectorCase{"SeveralInOrder",
                     u"mail a@b.co on 1/2 from 10.0.0.1",
                     u"mail [REDACTED_EMAIL] on [REDACTED_DATE] from [REDACTED_IP_ADDRESS]",
                     {"DATE", "EMAIL", "IP_ADDRESS"}},
        // Digits are ASCII digits only: Arabic-Indic and full-width digits are words.
        DetectorCase{"ArabicIndicDigits",
                     u"SSN \u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669",
                     u"SSN \u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669",
                     {}},
        // Case is folded for ASCII only: the Kelvin sign is no "K", so no record
        // number starts there, and the digits after it are a ZIP code of their own.
        DetectorCase{
            "KelvinSignIsNoLetter", u"MRN \u212A12345", u"MRN \u212A[REDACTED_ZIP_CODE]", {"ZIP_CODE"}},
        // A bounded tail that stops between the halves of an emoji takes the whole emoji.
        DetectorCase{
            "EmojiAtTheRepeatLimit", kEmojiAtTheRepeatLimit, u"[REDACTED_GEOGRAPHY] after", {"GEOGRAPHY"}}));

// One turn with the context carried into it. Span offsets count from the start of the turn and
// never include the context: with "My" carried into "name is Ann", the name is 8 to 11.
struct IdentityCase {
    const char *name;
    QString context;
    // Has to end in a NUL and hold none inside, because fromUtf16() is called without a length and
    // stops at the first one.
    const char16_t *text;
    QList<DictationPhiSpan> spans;
    const char *expected; // the scrubbed text, or "error: " and the message
};

void PrintTo(const IdentityCase &c, std::ostream *os)
{
    *os << c.name;
}

// A phrase that announces a name is accepted when an identity span such as NAME or phi follows it
// directly. "My name is the Ann" with a span on "Ann" is refused because of the word between, and
// an ADDRESS span on the name does not count as evidence. A label that ends the turn, as in
// "Patient name:", passes because the name may come in the next turn, but "so my name is" is
// refused at the same place.
class IdentityRules : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityRules, AcceptOrRefuseTheTurn)
{
    const auto &c = GetParam();
    // The left side is a std::string, so the comparison with the expected C string is by content
    // and not by pointer.
    EXPECT_EQ(scrubbedOrError(c.spans, c.context, QString::fromUtf16(c.text)), c.expected);
}

// Spans are checked before they are applied. In "Anna" the span 11 to 13 leaves the last letter
// outside and is refused; 2 to 3 cuts the emoji at 2 and 3 in half and is refused even for
// LOCATION, which may otherwise end inside a word. Overlaps merge: 0 to 7 NAME and 4 to 10
// LOCATION become 0 to 10 under PHI, while two NAME spans keep NAME. Spans that merely touch, 0 to
// 3 and 3 to 6, stay two markers. Category text is normalised to upper case with underscores, and
// " -- " has nothing left, hence UNKNOWN.
INSTANTIATE_TEST_SUITE_P(
    Turns, IdentityRules,
    ::testing::Values(
        IdentityCase{"EmptyTurn", {}, u" \u00A0\u2028 ", {}, "error: A final transcript segment is required"},
        IdentityCase{"TrailingLabelWaitsForNextTurn", {}, u"Okay. Patient name:", {}, "Okay. Patient name:"},
        IdentityCase{"CueWithoutName",
                     {},
                     u"so my name is",
                     {},
                     "error: Explicit identity lacks bounded provider evidence"},
        IdentityCase{"CueWithProviderName",
                     {},
                     u"My name is Ann.",
                     {span(11, 14, "NAME")},
                     "My name is [REDACTED_NAME]."},
        IdentityCase{"CueWithPhiSpan",
                     {},
                     u"patient named Ann Lee",
                     {span(14, 21, "phi")},
                     "patient named [REDACTED_PHI]"},
        IdentityCase{"CueWithOtherCategory",
                     {},
                     u"My name is Ann",
                     {span(11, 14, "ADDRESS")},
                     "error: Explicit identity lacks bounded provider evidence"},
        IdentityCase{"WordBetweenCueAndSpan",
                     {},
                     u"My name is the Ann",
                     {span(15, 18, "NAME")},
                     "error: Explicit identity lacks bounded provider evidence"},
        IdentityCase{"SpanSplitsName",
                     {},
                     u"My name is Anna",
                     {span(11, 13, "NAME")},
                     "error: AWS PHI span splits an identifier"},
        IdentityCase{"SpanSplitsSurrogatePair",
                     {},
                     u"x \U0001F600 y",
                     {span(2, 3, "LOCATION")},
                     "error: AWS PHI span splits an identifier"},
        IdentityCase{"OtherCategoryMayEndInsideAWord",
                     {},
                     u"Annabel",
                     {span(0, 3, "LOCATION")},
                     "[REDACTED_LOCATION]abel"},
        IdentityCase{"IdentityMarkerInsideAWord",
                     {},
                     u"Annabel",
                     {span(0, 3, "protected health information")},
                     "error: Identity marker splits an identifier"},
        IdentityCase{"SpanOutside",
                     {},
                     u"Ann",
                     {span(1, 4, "NAME")},
                     "error: AWS PHI span is outside transcript text"},
        IdentityCase{
            "SpanEmpty", {}, u"Ann", {span(1, 1, "NAME")}, "error: AWS PHI span is outside transcript text"},
        IdentityCase{"SpanNegative",
                     {},
                     u"Ann",
                     {span(-1, 2, "NAME")},
                     "error: AWS PHI span is outside transcript text"},
        IdentityCase{"SpanOverCue",
                     {},
                     u"My name is Ann",
                     {span(3, 14, "NAME")},
                     "error: AWS PHI span consumes an identity cue"},
        IdentityCase{"SpanOverCarriedCue",
                     QStringLiteral("My"),
                     u"name is Ann",
                     {span(0, 4, "NAME")},
                     "error: AWS PHI span consumes an identity cue"},
        IdentityCase{"OverlappingSpansOfTwoCategories",
                     {},
                     u"Ann Lee at home",
                     {span(0, 7, "NAME"), span(4, 10, "LOCATION")},
                     "[REDACTED_PHI] home"},
        IdentityCase{"OverlappingSpansOfOneCategory",
                     {},
                     u"Ann Lee at home",
                     {span(0, 3, "NAME"), span(0, 7, "NAME")},
                     "[REDACTED_NAME] at home"},
        IdentityCase{"TouchingSpans",
                     {},
                     u"AnnLee here",
                     {span(0, 3, "ID"), span(3, 6, "ID")},
                     "[REDACTED_ID][REDACTED_ID] here"},
        IdentityCase{"CategoryNormalised",
                     {},
                     u"call 555",
                     {span(5, 8, " phone or fax ")},
                     "call [REDACTED_PHONE_OR_FAX]"},
        IdentityCase{"CategoryEmpty", {}, u"call 555", {span(5, 8, " -- ")}, "call [REDACTED_UNKNOWN]"},
        // The cue's spaces are ECMAScript white space: NBSP, U+2028 and U+FEFF join its words.
        IdentityCase{"CueSplitByNbsp",
                     {},
                     u"my name\u00A0is Ann",
                     {},
                     "error: Explicit identity lacks bounded provider evidence"},
        IdentityCase{"CueSplitByLineSeparator",
                     {},
                     u"his\u2028name: Ann",
                     {},
                     "error: Explicit identity lacks bounded provider evidence"},
        IdentityCase{"CueSplitByByteOrderMark",
                     {},
                     u"patient\uFEFFnamed Ann",
                     {},
                     "error: Explicit identity lacks bounded provider evidence"},
        IdentityCase{"ZeroWidthSpaceIsNoSpace", {}, u"my name\u200Bis Ann", {}, "my name\u200Bis Ann"},
        IdentityCase{"TitleBeforeName",
                     {},
                     u"I saw Dr. Smith",
                     {},
                     "error: Explicit identity lacks bounded provider evidence"},
        IdentityCase{
            "TitleWithNameSpan", {}, u"I saw Dr. Smith", {span(10, 15, "NAME")}, "I saw Dr. [REDACTED_NAME]"},
        IdentityCase{"TitleBeforeLowerCase", {}, u"ask the Dr. about it", {}, "ask the Dr. about it"},
        IdentityCase{"TitleAtTheEnd", {}, u"I saw Dr.", {}, "I saw Dr."},
        IdentityCase{"TitleWithColonAtTheEnd",
                     {},
                     u"I saw Dr.:",
                     {},
                     "error: Explicit identity lacks bounded provider evidence"},
        IdentityCase{"CarriedPossessiveCompletesCue",
                     QStringLiteral("My"),
                     u"name is Ann",
                     {span(8, 11, "NAME")},
                     "name is [REDACTED_NAME]"},
        IdentityCase{"CarriedPossessiveWithoutName",
                     QStringLiteral("My"),
                     u"name is Ann",
                     {},
                     "error: Explicit identity lacks bounded provider evidence"},
        IdentityCase{"CarriedLabelWithName",
                     QStringLiteral("Patient name:"),
                     u"Ann Lee",
                     {span(0, 7, "NAME")},
                     "[REDACTED_NAME]"},
        IdentityCase{"CarriedLabelWithoutName",
                     QStringLiteral("Patient name:"),
                     u"Ann Lee",
                     {},
                     "error: Explicit identity lacks bounded provider evidence"},
        // After a turn that ended with a bare title the opening word is taken
        // as the name when capitalised, unless the recogniser said otherwise.
        IdentityCase{"NameAfterBareTitle",
                     QStringLiteral("Dr."),
                     u" Smith-Jones will call.",
                     {},
                     "[REDACTED_NAME] will call."},
        IdentityCase{"CapitalisedWordAfterBareTitle",
                     QStringLiteral("Mrs."),
                     u"Today we talked",
                     {},
                     "[REDACTED_NAME] we talked"},
        IdentityCase{
            "LowerCaseAfterBareTitle", QStringLiteral("Dr."), u"smith will call", {}, "smith will call"},
        IdentityCase{"RecogniserCategoryAfterBareTitle",
                     QStringLiteral("Dr."),
                     u"Springfield clinic",
                     {span(0, 11, "LOCATION")},
                     "[REDACTED_LOCATION] clinic"},
        IdentityCase{"RecogniserNameAfterBareTitle",
                     QStringLiteral("Dr."),
                     u"Smith here",
                     {span(0, 5, "NAME")},
                     "[REDACTED_NAME] here"},
        IdentityCase{"CueAfterBareTitle",
                     QStringLiteral("Dr."),
                     u"My name is Ann",
                     {span(11, 14, "NAME")},
                     "My name is [REDACTED_NAME]"}));

// With a bare title carried in and no span given, the capitalised opening word is replaced by the
// scrubber itself. The record must therefore say "deterministic" and not "provider", although the
// category is the same NAME.
TEST(TransientSafeHarborScrubber, NameAfterBareTitleIsRecordedAsDeterministicName)
{
    const auto result =
        TransientSafeHarborScrubber().scrub({}, QStringLiteral("Dr."), QStringLiteral("Smith left"));
    EXPECT_EQ(result.categories, QStringList{"NAME"});
    ASSERT_EQ(result.redactions.size(), 1);
    // The end is 15 because "[REDACTED_NAME]" has 15 code units; the record describes the marker
    // in the output, not the five letters of "Smith".
    EXPECT_EQ(result.redactions[0], (TransientRedactionProvenance{0, 15, "NAME", "deterministic",
                                                                  "safe-harbor", false, true, false, false}));
}

// The spans refer to the input text, while the expected records refer to the output text, so the
// same name usually has different offsets in the two columns.
struct ProvenanceCase {
    const char *name;
    QString text;
    QList<DictationPhiSpan> spans;
    QString expectedText;
    QList<TransientRedactionProvenance> expected;
};

void PrintTo(const ProvenanceCase &c, std::ostream *os)
{
    *os << c.name;
}

class Provenance : public ::testing::TestWithParam<ProvenanceCase> {};

// Checks the text and the records separately, then cuts each record out of the actual text. The
// last step catches offsets that were not moved when another replacement changed the length of the
// text before them.
TEST_P(Provenance, RecordsWhereEachMarkerSitsAndWhatItAbsorbed)
{
    const auto &c = GetParam();
    const auto result = TransientSafeHarborScrubber().scrub(c.spans, {}, c.text);
    EXPECT_EQ(result.text, c.expectedText);
    EXPECT_EQ(result.redactions, c.expected);
    // Only the start of the slice is compared, so a wrong end is left to the list comparison
    // above. sliced() needs offsets that lie inside the text.
    for (const auto &record : result.redactions)
        EXPECT_TRUE(result.text.sliced(record.start, record.end - record.start).startsWith(u"[REDACTED_"));
}

// The length is chosen so that the match ends inside a marker. "city: " takes 6 units, this tail
// 71 and a space 1, which puts the NAME marker at 78. The first letter and the 79 units after it
// reach from 6 to 86, which covers the 8 units "[REDACTE" and leaves "D_NAME]" behind.
const QString kLongTail = QStringLiteral("A") + QString(70, u'b');

INSTANTIATE_TEST_SUITE_P(
    Markers, Provenance,
    ::testing::Values(
        // Offsets are in the trimmed text.
        ProvenanceCase{"LeadingSpacesTrimmed",
                       QStringLiteral("  Ann said hi"),
                       {span(2, 5, "NAME")},
                       QStringLiteral("[REDACTED_NAME] said hi"),
                       {{0, 15, "NAME", "provider", "provider-span", false, true, false, false}}},
        ProvenanceCase{"TouchesEndThroughPunctuation",
                       QStringLiteral("call 555-123-4567 ?! "),
                       {},
                       QStringLiteral("call [REDACTED_PHONE] ?!"),
                       {{5, 21, "PHONE", "deterministic", "safe-harbor", false, false, true, false}}},
        // A provider marker taken wholly into a detector's match: one record stands for both.
        ProvenanceCase{"DetectorAbsorbsMarkerWholly",
                       QStringLiteral("see www.ann.com"),
                       {span(8, 11, "NAME")},
                       QStringLiteral("see [REDACTED_URL]"),
                       {{4, 18, "URL", "deterministic", "safe-harbor", false, false, true, false}}},
        // A detector that swallows the cue and its name.
        ProvenanceCase{"DetectorConsumesCue",
                       QStringLiteral("city: Boston, my name is Ann"),
                       {span(25, 28, "NAME")},
                       QStringLiteral("[REDACTED_GEOGRAPHY]"),
                       {{0, 20, "GEOGRAPHY", "deterministic", "safe-harbor", true, true, true, false}}},
        // A bounded tail that stops inside an earlier marker leaves it unresolved
        // and inherits its touching the end.
        ProvenanceCase{"DetectorCoversMarkerPartly",
                       QStringLiteral("city: ") + kLongTail + QStringLiteral(" Ann"),
                       {span(78, 81, "NAME")},
                       QStringLiteral("[REDACTED_GEOGRAPHY]D_NAME]"),
                       {{0, 20, "GEOGRAPHY", "deterministic", "safe-harbor", false, true, true, true}}},
        ProvenanceCase{"MarkersCarriedAcrossDetectors",
                       QStringLiteral("Ann: 1/2 and a@b.co"),
                       {span(0, 3, "NAME")},
                       QStringLiteral("[REDACTED_NAME]: [REDACTED_DATE] and [REDACTED_EMAIL]"),
                       {{0, 15, "NAME", "provider", "provider-span", false, true, false, false},
                        {17, 32, "DATE", "deterministic", "safe-harbor", false, false, false, false},
                        {37, 53, "EMAIL", "deterministic", "safe-harbor", false, false, true, false}}}));

// One step of the carry-over: the context that went into the turn, the text that came out of
// scrubbing, and the context for the turn after it. An empty expected string means nothing is left
// open.
struct ContextCase {
    const char *name;
    QString context;
    QString scrubbed;
    const char *expected; // the next context, or "error: " and the message
};

void PrintTo(const ContextCase &c, std::ostream *os)
{
    *os << c.name;
}

class NextContext : public ::testing::TestWithParam<ContextCase> {};

// Takes text that already holds markers, because a marker after the cue is what shows that the
// name was supplied. Raw text with a plain name in that place is refused.
TEST_P(NextContext, CarriesOnlyAnOpenIdentityStatement)
{
    const auto &c = GetParam();
    std::string actual;
    try {
        actual = TransientSafeHarborScrubber().nextIdentityContext(c.context, c.scrubbed).toStdString();
    } catch (const FormatException &error) {
        // Refusals become text here as in scrubbedOrError(), so they share the column with normal
        // results.
        actual = "error: " + error.message().toStdString();
    }
    EXPECT_EQ(actual, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, NextContext,
    ::testing::Values(
        ContextCase{"TrailingLabel", {}, "Okay. Patient name:", "Patient name:"},
        ContextCase{"LabelWithEquals", {}, "and his name  =  ", "his name:"},
        ContextCase{"TrailingTitle", {}, "I saw Dr. ", "Dr."},
        ContextCase{"LonePossessive", {}, "Okay. My", "My"},
        ContextCase{"PossessiveWithName", {}, "well, their name", ""},
        ContextCase{"PossessiveInSentence", {}, "I met my", ""},
        ContextCase{"CurlyPossessive", {}, "Right; patient\u2019s name...", "patient\u2019s name"},
        ContextCase{"CompletedByThisTurn", "My", "name is [REDACTED_NAME].", ""},
        ContextCase{"StillOpenAfterTurn", "My", "name", "My name"},
        ContextCase{"BareTitleNotPrepended", "Dr.", "[REDACTED_NAME] will call", ""},
        ContextCase{"UnboundedName", {}, "my name is Ann", "error: Explicit identity lacks a bounded name"},
        ContextCase{
            "MarkerGluedToWord", {}, "x[REDACTED_NAME]", "error: Identity marker splits an identifier"}));

TEST(TransientSafeHarborScrubber, IdentityCueForContext)
{
    const TransientSafeHarborScrubber scrubber;
    const std::vector<std::pair<QString, QString>> cases = {
        {"", "none"},
        {"Dr.", "title_dr"},
        {"Patient name:", "patient_name_label"},
        {"  patient\u2019s \u00A0name ", "patient_possessive_name"},
        {"HIS NAME:", "his_name_label"},
        {"My", "my"},
        {"Ms.", "title_ms"},
    };
    for (const auto &[context, key] : cases)
        EXPECT_EQ(scrubber.identityCueForContext(context), key) << context.toStdString();
    // The context must match as a whole. A title written out, the word "name" without its owner
    // and a cue that already goes on to "is" are refused instead of being mapped to "none".
    for (const QString context : {"Doctor", "name", "my name is"}) {
        try {
            scrubber.identityCueForContext(context);
            // Reached only when the call above did not throw, so a context that is wrongly
            // accepted is reported by name and the loop goes on.
            ADD_FAILURE() << context.toStdString();
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), "Capture identity context is invalid");
        }
    }
}

// A phrase that has got as far as "name" owes a name, with or without a colon or equals sign and
// whatever the spacing.
TEST(TransientSafeHarborScrubber, IncompleteIdentityWaitsForAName)
{
    const TransientSafeHarborScrubber scrubber;
    for (const QString context : {"Patient name:", "my name", "his name =", "Their  name "})
        EXPECT_TRUE(scrubber.hasIncompleteIdentity(context)) << context.toStdString();
    // "My" and "Dr." can be carried as context but do not yet owe a name. "surname:" shows that
    // ending in the letters "name:" is not enough.
    for (const QString context : {"", "My", "Dr.", "surname:", "Patient"})
        EXPECT_FALSE(scrubber.hasIncompleteIdentity(context)) << context.toStdString();
}

// The identity statement split over three turns: the label first, then its
// name, and only then is nothing owed any more.
TEST(TransientSafeHarborScrubber, LabelCarriedToTheNextTurn)
{
    // The object is const, so the local context string is all that links the two calls to scrub().
    const TransientSafeHarborScrubber scrubber;
    const auto first = scrubber.scrub({}, {}, QStringLiteral("Okay. Patient name:"));
    // The order per turn is scrub with the old context, then derive the new context from the old
    // one and the scrubbed text. Passing the raw text would hide the marker that closes an open
    // label.
    QString context = scrubber.nextIdentityContext({}, first.text);
    EXPECT_EQ(context, "Patient name:");
    EXPECT_EQ(scrubber.identityCueForContext(context), "patient_name_label");
    EXPECT_TRUE(scrubber.hasIncompleteIdentity(context));

    // The label is no longer in this text, so the span starts at 0, and the carried context is
    // what puts the name directly behind its cue.
    const auto second = scrubber.scrub({span(0, 7, "NAME")}, context, QStringLiteral("Ann Lee, seen today."));
    EXPECT_EQ(second.text, "[REDACTED_NAME], seen today.");
    // "Patient name:" is now followed by a marker, which settles the statement. The context must
    // come back empty, or the turn after this one would again be held to a label that has been
    // answered.
    context = scrubber.nextIdentityContext(context, second.text);
    EXPECT_EQ(context, "");
    EXPECT_FALSE(scrubber.hasIncompleteIdentity(context));
    EXPECT_EQ(scrubber.identityCueForContext(context), "none");
}

} // namespace
} // namespace np
