/*
 * Checks how the JSON answer of an export request becomes a note export, and what is refused on
 * the way. Most tests build a valid document with the snapshot helpers, change it and pass it to
 * fromJson() together with the snapshot, format, artifact and identifiers choice that the request
 * stood for. The refusal tables compare the error text, or "accepted" when nothing is thrown, and
 * pairs of broken rules fix the order of the checks. Decoding and content checks are also called
 * directly, to see what they leave in their buffers and flags.
 */
#include "app/workspace/note_export.h"
#include "foundation/format_exception.h"
#include "tests/workspace/export_snapshots.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::exchangeArtifactJson;
using test::exportWorkspaceJson;
using test::noteExportJson;
using test::pdfBytes;
using test::refusalOf;
using test::signedSnapshot;
using test::snapshotOf;

// One message covers nearly all the rules, so a case expecting it has to break a single rule to
// prove anything. Only undecodable base64 has a text of its own, and the cases about the order of
// checks rely on that difference.
const char *const kRefused = "Unsupported note export";
const char *const kNotBase64 = "Invalid base64 content";

// Holds a two-byte and a three-byte character, so the text formats are tried with more than ASCII.
const QByteArray kText =
    QByteArrayLiteral("Assessment: stable.\nPlan: r\xc3\xa9vision in 2 weeks \xe2\x9c\x93\n");

// Built from the same defaults as the JSON artifact, so the two match unless a case changes the
// JSON.
CanonicalExchangeArtifact artifact()
{
    return CanonicalExchangeArtifact::fromJson(exchangeArtifactJson());
}

// An empty view passes too, so a size check has to stand beside it to prove that bytes were
// overwritten.
bool allZero(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Gives lower-case hex, the only spelling of the digest that is accepted; the DigestInUpperCase
// case covers the other.
std::string sha256Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

TEST(NoteExport, ReadsEachFormat)
{
    struct Row {
        CanonicalExportFormat format;
        QByteArray content;
        // Present for the two exchange formats only. The same presence decides whether the request
        // side names an artifact, so both sides agree in each row.
        std::optional<Json> artifact;
        // Three states: true, false, and not part of the request at all. The value goes into the
        // document and into the expectation alike.
        std::optional<bool> identifiers;
    };
    const Row rows[] = {
        {CanonicalExportFormat::pdf, pdfBytes(64), std::nullopt, true},
        {CanonicalExportFormat::txt, kText, std::nullopt, false},
        {CanonicalExportFormat::preview, kText, std::nullopt, std::nullopt},
        {CanonicalExportFormat::fhir, QByteArrayLiteral("{\"resourceType\":\"Bundle\"}"),
         exchangeArtifactJson(), std::nullopt},
        {CanonicalExportFormat::ccda, QByteArrayLiteral("<ClinicalDocument/>"), exchangeArtifactJson(),
         std::nullopt},
    };
    for (const Row &row : rows) {
        const std::string name = exportFormatName(row.format).toStdString();
        const Json json =
            noteExportJson(name, row.content, exportWorkspaceJson(), row.artifact, row.identifiers);
        const auto exported = CanonicalNoteExport::fromJson(
            json, signedSnapshot(), row.format, row.artifact ? std::optional(artifact()) : std::nullopt,
            row.identifiers);
        EXPECT_EQ(exported.format(), row.format);
        EXPECT_EQ(exported.bytes(), row.content) << name;
        EXPECT_FALSE(exported.isDisposed());
        // The text form is the bare class name in each format, with nothing of the note in it.
        EXPECT_EQ(exported.toString(), QStringLiteral("CanonicalNoteExport"));
    }
}

// A text download holds readable text and still has no preview: only the preview and exchange
// formats offer one, and only while their bytes exist.
TEST(NoteExport, PreviewTextOnlyForTextualFormatsUntilDisposed)
{
    auto preview = CanonicalNoteExport::fromJson(noteExportJson("preview", kText), signedSnapshot(),
                                                 CanonicalExportFormat::preview);
    EXPECT_EQ(preview.previewText(), QString::fromUtf8(kText));

    const auto fhir = CanonicalNoteExport::fromJson(
        noteExportJson("fhir", QByteArrayLiteral("{}"), exportWorkspaceJson(), exchangeArtifactJson()),
        signedSnapshot(), CanonicalExportFormat::fhir, artifact());
    EXPECT_EQ(fhir.previewText(), QStringLiteral("{}"));

    const auto txt = CanonicalNoteExport::fromJson(noteExportJson("txt", kText), signedSnapshot(),
                                                   CanonicalExportFormat::txt);
    const auto pdf = CanonicalNoteExport::fromJson(noteExportJson("pdf", pdfBytes(9)), signedSnapshot(),
                                                   CanonicalExportFormat::pdf);
    preview.dispose();
    // as_const gives all three pointers the same type; a braced list of mixed const and non-const
    // pointers would not compile here.
    for (const CanonicalNoteExport *unavailable : {&std::as_const(preview), &txt, &pdf}) {
        try {
            unavailable->previewText();
            // Reached only when no exception came, which is the failure this loop looks for.
            ADD_FAILURE() << "a preview of " << exportFormatName(unavailable->format()).toStdString();
        } catch (const std::logic_error &error) {
            EXPECT_STREQ(error.what(), "Note preview is unavailable");
        }
    }
}

TEST(NoteExport, DisposingTwiceZeroesOnce)
{
    auto exported = CanonicalNoteExport::fromJson(noteExportJson("pdf", pdfBytes(4096)), signedSnapshot(),
                                                  CanonicalExportFormat::pdf);
    // Taken before disposal, so that the later comparison can tell overwriting in place from
    // swapping in a new buffer, which would leave the old bytes in memory.
    const char *storage = exported.bytes().data();
    exported.dispose();
    EXPECT_TRUE(exported.isDisposed());
    // The same memory, overwritten: nothing of the file is left to read.
    EXPECT_EQ(exported.bytes().data(), storage);
    // Disposal keeps the length. Without this check an emptied buffer would pass the zero check
    // below as well.
    EXPECT_EQ(exported.bytes().size(), 4096);
    EXPECT_TRUE(allZero(exported.bytes()));

    exported.dispose();
    EXPECT_TRUE(exported.isDisposed());
    EXPECT_EQ(exported.bytes().data(), storage);
    EXPECT_TRUE(allZero(exported.bytes()));
}

// One row of the refusal tables: a valid document of the format, the edit that breaks it, and the
// text expected back. The name becomes part of the test's name, so it has to be unique in its
// table and made of letters and digits.
struct Change {
    const char *name;
    CanonicalExportFormat format;
    std::function<void(Json &)> change;
    const char *message;
};

class NoteExportRefusal : public ::testing::TestWithParam<Change> {};

// A valid export of each format as the request for it would expect: PDF with
// identifiers, text without the choice, C-CDA with its artifact.
Json validExport(CanonicalExportFormat format)
{
    switch (format) {
    case CanonicalExportFormat::pdf:
        return noteExportJson("pdf", pdfBytes(32), exportWorkspaceJson(), std::nullopt, true);
    case CanonicalExportFormat::ccda:
        return noteExportJson("ccda", QByteArrayLiteral("<ClinicalDocument/>"), exportWorkspaceJson(),
                              exchangeArtifactJson());
    // Serves text and preview, which carry neither an artifact nor a choice here. A FHIR row would
    // need its own branch, both here and in readExport(), because an exchange document without an
    // artifact is refused.
    default:
        return noteExportJson(exportFormatName(format).toStdString(), kText);
    }
}

// What the request expects depends on the format alone and never on the edited JSON, so an edit to
// the artifact or the identifiers choice shows up as a mismatch.
std::string readExport(const Json &json, CanonicalExportFormat format)
{
    return refusalOf([&] {
        CanonicalNoteExport::fromJson(
            json, signedSnapshot(), format,
            format == CanonicalExportFormat::ccda ? std::optional(artifact()) : std::nullopt,
            format == CanonicalExportFormat::pdf ? std::optional(true) : std::nullopt);
    });
}

TEST_P(NoteExportRefusal, NamesTheFirstRuleThatFails)
{
    // Each case edits its own fresh document, so no edit reaches another case.
    Json json = validExport(GetParam().format);
    GetParam().change(json);
    EXPECT_EQ(readExport(json, GetParam().format), GetParam().message);
}

// Leaves the digest as it was. That does no harm for text that cannot be decoded, as decoding
// comes before the digest; for decodable text, call setBytes() first.
void setContent(Json &json, const std::string &base64)
{
    json["contentBase64"] = base64;
}

// Keeps content and digest in step, so a case that changes the bytes fails on the rule it is about
// and not on the digest.
void setBytes(Json &json, const QByteArray &bytes)
{
    json["contentBase64"] = bytes.toBase64().toStdString();
    json["contentSha256"] = sha256Of(bytes);
}

using F = CanonicalExportFormat;

// Unknown keys are ignored at the top level but refused inside workspace and artifact. Some rows
// stand on both sides of a limit: "%PDF-" passes as a whole file and "%PDF" does not; f4 8f bf bf
// is U+10FFFF and passes, while f4 90 80 80 would be 0x110000. The other bad sequences are a
// cut-off character, an overlong slash (c0 af) and the surrogate U+D800 (ed a0 80).
INSTANTIATE_TEST_SUITE_P(
    OneRule, NoteExportRefusal,
    ::testing::Values(
        Change{"ValidPdf", F::pdf, [](Json &) {}, "accepted"},
        Change{"ValidCcda", F::ccda, [](Json &) {}, "accepted"},
        Change{"ValidPreview", F::preview, [](Json &) {}, "accepted"},
        Change{"UnknownKeysIgnored", F::txt, [](Json &json) { json["pageCount"] = 2; }, "accepted"},
        Change{"NotAnObject", F::txt, [](Json &json) { json = Json::array({json}); }, kRefused},
        Change{"OtherSchema", F::txt, [](Json &json) { json["schemaVersion"] = "canonical-note-export-v2"; },
               kRefused},
        Change{"WorkspaceWithOneMoreMember", F::txt, [](Json &json) { json["workspace"]["extra"] = true; }, kRefused},
        Change{"WorkspaceOfAnotherNoteVersion", F::txt, [](Json &json) { json["workspace"]["noteVersion"] = 3; },
               kRefused},
        Change{"WorkspaceMissing", F::txt, [](Json &json) { json.erase("workspace"); }, kRefused},
        Change{"OtherFormat", F::txt, [](Json &json) { json["format"] = "preview"; }, kRefused},
        Change{"FormatInCapitals", F::pdf, [](Json &json) { json["format"] = "PDF"; }, kRefused},
        Change{"PdfAsOctetStream", F::pdf, [](Json &json) { json["mimeType"] = "application/octet-stream"; },
               kRefused},
        Change{"FhirMimeTypeForCcda", F::ccda, [](Json &json) { json["mimeType"] = "application/fhir+json"; },
               kRefused},
        Change{"TextWithCharset", F::txt, [](Json &json) { json["mimeType"] = "text/plain; charset=utf-8"; },
               kRefused},
        Change{"CcdaWithoutArtifact", F::ccda, [](Json &json) { json.erase("artifact"); }, kRefused},
        Change{"CcdaOfAnotherGeneration", F::ccda,
               [](Json &json) { json["artifact"] = exchangeArtifactJson("gen_other"); }, kRefused},
        Change{"CcdaArtifactWithExtraKey", F::ccda, [](Json &json) { json["artifact"]["kind"] = "ccda"; }, kRefused},
        Change{"TextWithArtifact", F::txt, [](Json &json) { json["artifact"] = exchangeArtifactJson(); }, kRefused},
        Change{"TextWithNullArtifact", F::txt, [](Json &json) { json["artifact"] = nullptr; }, kRefused},
        Change{"PreviewWithIdentifiersChoice", F::preview, [](Json &json) { json["includeIdentifiers"] = false; },
               kRefused},
        Change{"PdfWithOtherIdentifiersChoice", F::pdf, [](Json &json) { json["includeIdentifiers"] = false; },
               kRefused},
        Change{"PdfWithoutIdentifiersChoice", F::pdf, [](Json &json) { json.erase("includeIdentifiers"); },
               kRefused},
        Change{"PdfIdentifiersChoiceAsText", F::pdf, [](Json &json) { json["includeIdentifiers"] = "true"; },
               kRefused},
        Change{"ContentNotText", F::txt, [](Json &json) { json["contentBase64"] = 42; }, kRefused},
        Change{"ContentTooLongBeforeDecoding", F::txt,
               [](Json &json) { setContent(json, std::string(CanonicalNoteExport::maxContentBase64 + 4, 'A')); },
               kRefused},
        Change{"ContentEmpty", F::txt, [](Json &json) { setBytes(json, QByteArray()); }, kRefused},
        Change{"ContentNotBase64", F::txt, [](Json &json) { setContent(json, "not base64!"); }, kNotBase64},
        Change{"ContentWithLineBreak", F::txt, [](Json &json) { setContent(json, "QUJD\nREVG"); }, kNotBase64},
        Change{"ContentWithPaddingInside", F::txt, [](Json &json) { setContent(json, "QQ==QUJD"); }, kNotBase64},
        Change{"ContentOfImpossibleLength", F::txt, [](Json &json) { setContent(json, "QUJDR"); }, kNotBase64},
        Change{"ContentWithoutPadding", F::txt,
               [](Json &json) {
                   // Canonical text for these two bytes is "QUI=". The shorter "QUI" decodes to
                   // the same bytes and the digest still fits, so only the missing padding is left
                   // to refuse.
                   setBytes(json, "AB");
                   setContent(json, "QUI");
               },
               kRefused},
        Change{"ContentInUrlSafeAlphabet", F::txt,
               [](Json &json) {
                   // These bytes encode to "77++" in the standard alphabet. "77--" is the URL-safe
                   // spelling of the same content, so size, digest and UTF-8 all hold and only the
                   // spelling is wrong.
                   setBytes(json, "\xef\xbf\xbe");
                   setContent(json, "77--");
               },
               kRefused},
        Change{"ContentWithStrayBits", F::txt,
               [](Json &json) {
                   // "A" is 0x41 and encodes to "QQ==". R differs from Q in its lowest bit, which
                   // lies beyond the one decoded byte, so "QR==" gives the same byte and digest
                   // and is refused for that leftover bit.
                   setBytes(json, "A");
                   setContent(json, "QR==");
               },
               kRefused},
        Change{"DigestInUpperCase", F::txt,
               [](Json &json) {
                   // The same digest in capitals: the value is right and only its spelling
                   // differs.
                   json["contentSha256"] = QByteArray::fromStdString(json["contentSha256"].get<std::string>())
                                               .toUpper()
                                               .toStdString();
               },
               kRefused},
        Change{"DigestOfOtherContent", F::txt, [](Json &json) { json["contentSha256"] = sha256Of("other"); },
               kRefused},
        Change{"DigestMissing", F::txt, [](Json &json) { json.erase("contentSha256"); }, kRefused},
        Change{"PdfOfFourBytes", F::pdf, [](Json &json) { setBytes(json, "%PDF"); }, kRefused},
        Change{"PdfWithoutHyphen", F::pdf, [](Json &json) { setBytes(json, "%PDF1.7 body"); }, kRefused},
        Change{"PdfOfFiveBytes", F::pdf, [](Json &json) { setBytes(json, "%PDF-"); }, "accepted"},
        Change{"TextWithInvalidUtf8", F::txt, [](Json &json) { setBytes(json, "caf\xc3"); }, kRefused},
        Change{"TextWithOverlongUtf8", F::txt, [](Json &json) { setBytes(json, "\xc0\xaf"); }, kRefused},
        Change{"TextWithEncodedSurrogate", F::txt, [](Json &json) { setBytes(json, "\xed\xa0\x80"); }, kRefused},
        Change{"TextBeyondUnicode", F::txt, [](Json &json) { setBytes(json, "\xf4\x90\x80\x80"); }, kRefused},
        Change{"TextWithLastCodePoint", F::txt, [](Json &json) { setBytes(json, "\xf4\x8f\xbf\xbf"); }, "accepted"},
        Change{"CcdaWithInvalidUtf8", F::ccda, [](Json &json) { setBytes(json, "<a>\xff</a>"); }, kRefused}),
    [](const auto &info) { return std::string(info.param.name); });

// Documents that break two rules at once: the earlier rule is the one named.
INSTANTIATE_TEST_SUITE_P(TwoRules, NoteExportRefusal,
                         ::testing::Values(Change{"FormatBeforeContent", F::txt,
                                                  [](Json &json) {
                                                      // Had the content been decoded first, the base64
                                                      // message would come back. The general one shows
                                                      // that the format is checked earlier.
                                                      json["format"] = "pdf";
                                                      setContent(json, "***");
                                                  },
                                                  kRefused},
                                           Change{"DecodingBeforeDigest", F::txt,
                                                  [](Json &json) {
                                                      // With both the content and the digest broken, the
                                                      // base64 message shows that a missing digest is
                                                      // noticed only after decoding.
                                                      setContent(json, "***");
                                                      json.erase("contentSha256");
                                                  },
                                                  kNotBase64},
                                           Change{"DecodingBeforeLength", F::txt,
                                                  [](Json &json) {
                                                      // The run of A's alone would decode to 9,000,000
                                                      // bytes, more than eight mebibytes. The base64
                                                      // message shows that the bad character at the end is
                                                      // found before the decoded size is judged. The text
                                                      // itself still has to fit within maxContentBase64,
                                                      // or it would be refused before decoding.
                                                      setContent(json,
                                                                 std::string(12'000'000, 'A').append("!==="));
                                                  },
                                                  kNotBase64}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(NoteExport, ContentUpToEightMebibytes)
{
    // Exactly the limit is accepted, and one byte more is refused below.
    const QByteArray largest = pdfBytes(CanonicalNoteExport::maxContentBytes);
    const auto exported = CanonicalNoteExport::fromJson(noteExportJson("pdf", largest), signedSnapshot(),
                                                        CanonicalExportFormat::pdf);
    EXPECT_EQ(exported.bytes().size(), CanonicalNoteExport::maxContentBytes);
    EXPECT_EQ(exported.bytes(), largest);

    // readExport() expects the identifiers choice for a PDF, so the document has to carry it.
    // Without it the refusal would come from that rule and prove nothing about the size.
    EXPECT_EQ(readExport(noteExportJson("pdf", pdfBytes(CanonicalNoteExport::maxContentBytes + 1),
                                        exportWorkspaceJson(), std::nullopt, true),
                         CanonicalExportFormat::pdf),
              kRefused);
}

TEST(NoteExport, ExchangeDocumentsOnlyOfSignedNotes)
{
    // The same draft workspace goes into the document and into the snapshot, so the two agree and
    // the note's status is the only thing left to refuse.
    const auto draft = exportWorkspaceJson("draft");
    const Json json = noteExportJson("fhir", QByteArrayLiteral("{}"), draft, exchangeArtifactJson());
    EXPECT_EQ(refusalOf([&] {
                  CanonicalNoteExport::fromJson(json, snapshotOf(draft), CanonicalExportFormat::fhir,
                                                artifact());
              }),
              kRefused);
    // A draft's own preview is fine.
    EXPECT_EQ(refusalOf([&] {
                  CanonicalNoteExport::fromJson(noteExportJson("preview", kText, draft), snapshotOf(draft),
                                                CanonicalExportFormat::preview);
              }),
              "accepted");
    // Asked for an exchange document without naming the artifact.
    EXPECT_EQ(refusalOf([&] {
                  // The document carries a valid artifact and the note is signed, but the request
                  // named no artifact. What the server sends cannot fill that gap.
                  CanonicalNoteExport::fromJson(noteExportJson("fhir", QByteArrayLiteral("{}"),
                                                               exportWorkspaceJson(), exchangeArtifactJson()),
                                                signedSnapshot(), CanonicalExportFormat::fhir);
              }),
              kRefused);
}

// Content that fails after decoding is wiped before the refusal leaves.
TEST(NoteExport, RefusedContentIsZeroedBeforeTheThrow)
{
    // The digest is set by hand, so one row can have a wrong one while the others get past that
    // check and fail on the content itself.
    struct Row {
        const char *name;
        CanonicalExportFormat format;
        QByteArray bytes;
        std::string digest;
    };
    // c3 opens a two-byte character, but 28 is an opening parenthesis and cannot continue it.
    const QByteArray invalidText = QByteArrayLiteral("patient text \xc3\x28 more");
    const QByteArray pdf = pdfBytes(64);
    const Row rows[] = {
        {"InvalidUtf8", CanonicalExportFormat::txt, invalidText, sha256Of(invalidText)},
        {"WrongDigest", CanonicalExportFormat::pdf, pdf, sha256Of("other")},
        {"NotAPdf", CanonicalExportFormat::pdf, kText, sha256Of(kText)},
    };
    for (const Row &row : rows) {
        // Each row is copied into a buffer of its own, because the check overwrites it; row.bytes
        // keeps the original length for comparison.
        SecureBuffer bytes = SecureBuffer::copyOf(row.bytes);
        // Called directly, since a refusal from fromJson() returns no object whose bytes could be
        // looked at afterwards.
        EXPECT_EQ(refusalOf([&] { CanonicalNoteExport::verifyContent(bytes, row.format, row.digest); }),
                  kRefused)
            << row.name;
        // The buffer keeps its length, so the zero check that follows covers each byte the content
        // had.
        EXPECT_EQ(bytes.size(), row.bytes.size()) << row.name;
        EXPECT_TRUE(allZero(bytes.view())) << row.name;
    }
    SecureBuffer accepted = SecureBuffer::copyOf(kText);
    // The counterpart: accepted content must come through untouched, so the wipe belongs to
    // refusals alone.
    CanonicalNoteExport::verifyContent(accepted, CanonicalExportFormat::txt, sha256Of(kText));
    EXPECT_EQ(accepted.view(), kText);
}

// The decoder reads more spellings than fromJson() accepts. Missing padding, the URL-safe alphabet
// and leftover bits still decode, with the flag turned false, while text that cannot stand for
// whole bytes throws. For instance "QUN=" gives "AC" with its last two bits set to 01, where the
// canonical text is "QUM=".
TEST(NoteExport, Base64DecoderTellsCanonicalText)
{
    struct Row {
        const char *text;
        QByteArray bytes;
        bool canonical;
    };
    for (const Row &row :
         {Row{"QUJD", "ABC", true}, Row{"QUI=", "AB", true}, Row{"QQ==", "A", true}, Row{"QUI", "AB", false},
          Row{"QQ", "A", false}, Row{"QR==", "A", false}, Row{"QUN=", "AC", false},
          Row{"-_-_", "\xfb\xff\xbf", false}, Row{"+/+/", "\xfb\xff\xbf", true}, Row{"", "", true}}) {
        // Starts as the opposite of the expected answer, so a decoder that never wrote the flag
        // would fail in each row.
        bool canonical = !row.canonical;
        const SecureBuffer bytes = CanonicalNoteExport::decodeBase64(row.text, canonical);
        EXPECT_EQ(bytes.view(), row.bytes) << row.text;
        EXPECT_EQ(canonical, row.canonical) << row.text;
    }
    // One character left over after the groups of four holds six bits, too few for a byte, so "Q"
    // and "QUJDR" cannot be decoded. The others have misplaced or surplus padding, or a space,
    // line break or dot, none of which is skipped.
    for (const char *text : {"Q", "QUJDR", "Q===", "=", "QQ=A", "QU JD", "QUJD\n", "QU.D"}) {
        bool canonical = true;
        EXPECT_EQ(refusalOf([&] { CanonicalNoteExport::decodeBase64(text, canonical); }), kNotBase64) << text;
    }
}

} // namespace
} // namespace np
