/*
 * Checks how signed note exports, clinical exchange documents and legacy draft views are read from
 * JSON. A parsed snapshot becomes an export request or an exchange identity; both carry the same
 * binding, which a response must repeat to be accepted. The case tables start from a valid
 * document, break one rule at a time and compare the exact message, so they also pin which check
 * refuses first. refusalOf turns a read into that message, or into "accepted". The content tests
 * also check that bytes are overwritten on disposal or refusal.
 */
#include "app/patient_notes/signed_note_action_documents.h"
#include "foundation/format_exception.h"
#include "tests/support/patient_notes_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using namespace test;

const QString kPatient = QString::fromLatin1(kNotesPatientId);
const QString kOrganization = QString::fromLatin1(kNotesOrganizationId);
// Holds two characters outside ASCII, so reading it back byte for byte also tests the UTF-8 check
// on text that needs it.
const QByteArray kText = QByteArrayLiteral("Assessment: stable.\nPlan: r\xc3\xa9vision \xe2\x9c\x93\n");
// Opens with the PDF header, followed by bytes that are not valid UTF-8: a PDF must be accepted
// without having to pass the text check.
const QByteArray kPdf = QByteArrayLiteral("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n");
// The messages differ by reader and by step, so a case that expects one of them also shows which
// check refused the input.
const std::string kInvalidExport = "Signed export response is invalid.";
const std::string kInvalidExchangeExport = "Signed exchange export is invalid.";
const std::string kInvalidExchange = "Signed exchange response is invalid.";
const std::string kInvalidChannel = "Signed exchange channel is invalid.";
const std::string kInvalidPreparation = "Signed exchange preparation is invalid.";

// Catches FormatException alone. Another exception, such as the JSON library's own type error,
// leaves the function and fails the test, so a reader that forgets to check a type cannot pass for
// one that refuses properly.
std::string refusalOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const FormatException &error) {
        return error.what();
    }
    // No refusal expected in these tests has this text, so success and failure can share one
    // column in the case tables.
    return "accepted";
}

// True for an empty view too, so pair it with a size check where the bytes must still be there.
bool allZero(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

PatientSignedNoteSnapshot snapshotOf(const Json &json)
{
    return PatientSignedNoteSnapshot::fromJson(json, kOrganization, kPatient);
}

PatientSignedNoteSnapshot signedSnapshot()
{
    return snapshotOf(signedNoteSnapshotJson());
}

// The response has to repeat includeIdentifiers, so a test that passes true here must also build
// its export JSON with true.
PatientSignedNoteExportRequest requestFor(PatientSignedNoteExportFormat format,
                                          bool includeIdentifiers = false)
{
    return PatientSignedNoteExportRequest::fromSnapshot(format, kOrganization, signedSnapshot(),
                                                        includeIdentifiers);
}

// Uses the same organization and snapshot as requestFor, so one binding can be tried against both
// the identity and a request.
SignedNoteExchangeSnapshot exchangeIdentity()
{
    return SignedNoteExchangeSnapshot(kOrganization, signedSnapshot());
}

// ---- Export requests and the exchange identity

TEST(SignedExportRequest, BindsTheExactSignedRevision)
{
    const auto request = requestFor(PatientSignedNoteExportFormat::pdf, true);
    EXPECT_EQ(request.binding().dump(), signedNoteBindingJson().dump()); // entries and their order
    EXPECT_EQ(request.body().dump(),
              Json({{"format", "pdf"}, {"snapshot", signedNoteBindingJson()}, {"includeIdentifiers", true}})
                  .dump());
    EXPECT_EQ(requestFor(PatientSignedNoteExportFormat::txt).body()["format"], "txt");

    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        bool matches;
    };
    // Order does not matter when a binding is matched, but the set of entries, their values and
    // their JSON types do. 5.0 is refused although the JSON library counts it equal to 5, so
    // comparing with its == alone would accept too much.
    const Case cases[] = {
        {"Same", [](Json &) {}, true},
        {"OtherOrder",
         [](Json &j) {
             // Erasing and adding again moves noteId to the end, since ordered_json keeps the
             // order of insertion.
             const Json noteId = j["noteId"];
             j.erase("noteId");
             j["noteId"] = noteId;
         },
         true},
        {"ExtraEntry", [](Json &j) { j["encounterId"] = "enc-1"; }, false},
        {"MissingEntry", [](Json &j) { j.erase("superseded"); }, false},
        {"OtherRevision", [](Json &j) { j["revisionId"] = "rev-3"; }, false},
        {"VersionAsText", [](Json &j) { j["noteVersion"] = "5"; }, false},
        {"VersionAsFloat", [](Json &j) { j["noteVersion"] = 5.0; }, false},
        {"SupersededFlipped", [](Json &j) { j["superseded"] = true; }, false},
        {"NotAMap", [](Json &j) { j = Json::array(); }, false},
    };
    // The export request and the exchange identity are tried against the same binding, so the two
    // must apply the same rule.
    for (const Case &c : cases) {
        Json binding = signedNoteBindingJson();
        c.change(binding);
        EXPECT_EQ(request.matchesBinding(binding), c.matches) << c.name;
        EXPECT_EQ(exchangeIdentity().matches(binding), c.matches) << c.name;
    }
}

TEST(SignedExportRequest, RefusesASnapshotItCannotBind)
{
    struct Case {
        const char *name;
        // The change is made to the parsed snapshot and not to its JSON, so the refusal comes from
        // fromSnapshot and not from the snapshot's own parser.
        std::function<void(PatientSignedNoteSnapshot &, QString &)> change;
        std::string expected;
    };
    const std::string invalid = "Signed export request is invalid.";
    // The identifier cases use a leading hyphen, a space, a slash, a dot or nothing at all. Status
    // and lifecycle have a message of their own when they disagree: entered in error must be said
    // in both or in neither.
    const Case cases[] = {
        {"RevisionBroken", [](auto &s, auto &) { s.revisionId = QStringLiteral("-rev"); }, invalid},
        {"FingerprintBroken", [](auto &s, auto &) { s.contentFingerprint = QStringLiteral("ABC"); }, invalid},
        {"PatientNotAnIdentifier", [](auto &s, auto &) { s.patientId = QStringLiteral("patient 7"); },
         invalid},
        {"OrganizationNotAnIdentifier", [](auto &, auto &o) { o = QStringLiteral("org/3"); }, invalid},
        {"SourcePatientNotAnIdentifier", [](auto &s, auto &) { s.source.patientId = QStringLiteral("p.7"); },
         invalid},
        {"SourceOrganizationEmpty", [](auto &s, auto &) { s.source.organizationId.clear(); }, invalid},
        {"SourceVersionZero", [](auto &s, auto &) { s.source.noteVersion = 0; }, invalid},
        {"Draft", [](auto &s, auto &) { s.status = PatientNoteListStatus::draft; }, invalid},
        {"EnteredInErrorNotSaid", [](auto &s, auto &) { s.status = PatientNoteListStatus::enteredInError; },
         "Signed export lifecycle is invalid."},
        {"SaidEnteredInErrorWhileSigned", [](auto &s, auto &) { s.lifecycle.enteredInError = true; },
         "Signed export lifecycle is invalid."},
        // The note id is the gateway's to check before it sends.
        {"NoteIdNotChecked", [](auto &s, auto &) { s.noteId = QStringLiteral("note 1"); }, "accepted"},
    };
    for (const Case &c : cases) {
        // A fresh snapshot for each case, so one change does not carry over into the next.
        auto snapshot = signedSnapshot();
        QString organization = kOrganization;
        c.change(snapshot, organization);
        EXPECT_EQ(refusalOf([&] {
                      PatientSignedNoteExportRequest::fromSnapshot(PatientSignedNoteExportFormat::pdf,
                                                                   organization, snapshot);
                  }),
                  c.expected)
            << c.name;
    }
}

// An exchange identity has to pass the export rules and then needs more: the note must be neither
// superseded nor entered in error, and its source must belong to the same patient and
// organization.
TEST(SignedExchangeIdentity, OnlyForANoteThatStandsAsSignedHere)
{
    const auto identity = exchangeIdentity();
    // The same binding as an export request makes, down to the order of its entries.
    EXPECT_EQ(identity.map().dump(), signedNoteBindingJson().dump());
    EXPECT_EQ(identity.noteId(), QString::fromLatin1(kSignedNoteId));
    EXPECT_EQ(identity.patientId(), kPatient);
    EXPECT_EQ(identity.organizationId(), kOrganization);

    struct Case {
        const char *name;
        std::function<void(PatientSignedNoteSnapshot &)> change;
        std::string expected;
    };
    const std::string unavailable = "Signed exchange source is unavailable.";
    // Amended alone is accepted, so it is the superseded flag that refuses the first case. A draft
    // gets the export message and not the one for an unavailable source, which shows that the
    // export rules run first.
    const Case cases[] = {
        {"AmendedAndSuperseded",
         [](auto &s) {
             s.status = PatientNoteListStatus::amended;
             s.lifecycle.superseded = true;
         },
         unavailable},
        {"EnteredInError",
         [](auto &s) {
             // Both are set because the status without its flag would already fail the export
             // rules, with their lifecycle message, and the case would not reach the check it is
             // about.
             s.status = PatientNoteListStatus::enteredInError;
             s.lifecycle.enteredInError = true;
         },
         unavailable},
        {"SourceOfAnotherPatient", [](auto &s) { s.source.patientId = QStringLiteral("patient-8"); },
         unavailable},
        {"SourceOfAnotherOrganization", [](auto &s) { s.source.organizationId = QStringLiteral("org-4"); },
         unavailable},
        {"ExportRulesFirst", [](auto &s) { s.status = PatientNoteListStatus::draft; },
         "Signed export request is invalid."},
        {"Amended", [](auto &s) { s.status = PatientNoteListStatus::amended; }, "accepted"},
    };
    for (const Case &c : cases) {
        auto snapshot = signedSnapshot();
        c.change(snapshot);
        EXPECT_EQ(refusalOf([&] { SignedNoteExchangeSnapshot(kOrganization, snapshot); }), c.expected)
            << c.name;
    }
}

// ---- Signed export

TEST(SignedExport, ReadsVerifiedContentAndDisposesOfIt)
{
    // The true in the JSON answers the true in the request. Where the two differ, as in
    // IncludeIdentifiersDiffers below, the export is refused.
    auto pdf = PatientSignedNoteExport::fromJson(signedNoteExportJson("pdf", kPdf, true),
                                                 requestFor(PatientSignedNoteExportFormat::pdf, true));
    EXPECT_EQ(pdf.format(), PatientSignedNoteExportFormat::pdf);
    EXPECT_EQ(pdf.bytes(), kPdf);
    EXPECT_FALSE(pdf.disposed());

    auto text = PatientSignedNoteExport::fromJson(signedNoteExportJson("txt", kText),
                                                  requestFor(PatientSignedNoteExportFormat::txt));
    EXPECT_EQ(text.bytes(), kText);
    text.dispose();
    EXPECT_TRUE(text.disposed());
    // Disposal overwrites the bytes where they lie and keeps the length. Without this check, an
    // array that was merely emptied would pass allZero on the next line.
    EXPECT_EQ(text.bytes().size(), kText.size());
    EXPECT_TRUE(allZero(text.bytes()));
    // Disposing twice is allowed and changes nothing.
    text.dispose();
    EXPECT_TRUE(text.disposed());
    EXPECT_TRUE(allZero(text.bytes()));

    // Five bytes are a PDF header and nothing else, and enough.
    const QByteArray header = QByteArrayLiteral("%PDF-");
    EXPECT_EQ(PatientSignedNoteExport::fromJson(signedNoteExportJson("pdf", header),
                                                requestFor(PatientSignedNoteExportFormat::pdf))
                  .bytes(),
              header);
}

TEST(SignedExport, RefusesEachBrokenRule)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        // Cases that name no message expect the general one.
        std::string expected = kInvalidExport;
    };
    // 0xc3 opens a two-byte sequence, but 0x28 is no continuation byte, so this is not UTF-8.
    const QByteArray notUtf8 = QByteArrayLiteral("plan \xc3\x28 more");
    // The cases for non-canonical, URL-safe, empty, short and non-PDF content also set the digest
    // of their new bytes, so that a digest mismatch cannot be what refuses them. Keep this when
    // adding a case, or it may pass for the wrong reason.
    const Case cases[] = {
        {"NotAnObject", [](Json &j) { j = Json::array(); }},
        {"WithoutIncludeIdentifiers", [](Json &j) { j.erase("includeIdentifiers"); }},
        {"IncludeIdentifiersDiffers", [](Json &j) { j["includeIdentifiers"] = true; }},
        {"IncludeIdentifiersNull", [](Json &j) { j["includeIdentifiers"] = nullptr; }},
        {"ExtraKey", [](Json &j) { j["artifact"] = nullptr; }},
        {"MissingDigest", [](Json &j) { j.erase("contentSha256"); }},
        {"OtherSchema", [](Json &j) { j["schemaVersion"] = "patient-signed-note-export-v2"; }},
        {"OtherRevision", [](Json &j) { j["snapshot"]["revisionId"] = "rev-9"; }},
        {"OtherFormat", [](Json &j) { j["format"] = "txt"; }},
        {"OtherMimeType", [](Json &j) { j["mimeType"] = "text/plain"; }},
        {"DigestUpperCase",
         [](Json &j) {
             j["contentSha256"] =
                 QString::fromStdString(j["contentSha256"].get<std::string>()).toUpper().toStdString();
         }},
        {"DigestOfOtherBytes", [](Json &j) { j["contentSha256"] = sha256HexOf("other"); }},
        {"NotBase64", [](Json &j) { j["contentBase64"] = "JVBERi0*"; }},
        {"NonCanonicalBase64",
         [](Json &j) {
             // The canonical form is "JVBERi0=". The character 0 stands for 52, binary 110100, and
             // 1 for 53, binary 110101. The last two bits carry no data here, so both forms decode
             // to the same five bytes and the digest fits: the spelling alone is refused.
             j["contentBase64"] = "JVBERi1="; // "%PDF-" with a stray bit in its last character
             j["contentSha256"] = sha256HexOf("%PDF-");
         }},
        {"UrlSafeBase64",
         [](Json &j) {
             // The last byte, 0xff, encodes as "/w==" in the standard alphabet and as "_w==" in
             // the URL-safe one. Without a byte like this the two encodings would be the same text
             // and the case would test nothing.
             const QByteArray bytes("%PDF-\xfb\xff", 7);
             j["contentBase64"] = bytes.toBase64(QByteArray::Base64UrlEncoding).toStdString();
             j["contentSha256"] = sha256HexOf(bytes);
         }},
        {"Empty",
         [](Json &j) {
             // The digest is that of no bytes at all, so the content is refused for being empty
             // and not for a wrong digest.
             j["contentBase64"] = "";
             j["contentSha256"] = sha256HexOf({});
         }},
        {"FourBytes",
         [](Json &j) {
             // One byte short of the five-byte header that the test above accepts.
             j["contentBase64"] = base64Of("%PDF");
             j["contentSha256"] = sha256HexOf("%PDF");
         }},
        {"NotAPdf",
         [](Json &j) {
             // Long enough, but the fourth character is wrong, so the length alone cannot make
             // content count as a PDF.
             j["contentBase64"] = base64Of("%PDX-1.7");
             j["contentSha256"] = sha256HexOf("%PDX-1.7");
         }},
        {"TextThatIsNotUtf8", [&](Json &j) { j = signedNoteExportJson("txt", notUtf8); },
         "Invalid UTF-8 content"},
    };
    for (const Case &c : cases) {
        // Starts again from a valid PDF export without identifiers, to which the case then does
        // its damage.
        Json json = signedNoteExportJson("pdf", kPdf);
        c.change(json);
        // The request asks for text only when the JSON claims to be text in both format and media
        // type, as in the last case. OtherFormat changes the format alone, so it still meets a PDF
        // request and is refused as a mismatch. is_object() comes first because the library throws
        // when an array is indexed by a key.
        const auto format = json.is_object() && json["format"] == "txt" && json["mimeType"] == "text/plain"
                                ? PatientSignedNoteExportFormat::txt
                                : PatientSignedNoteExportFormat::pdf;
        EXPECT_EQ(refusalOf([&] { PatientSignedNoteExport::fromJson(json, requestFor(format)); }), c.expected)
            << c.name;
    }
}

TEST(SignedExport, ContentAtItsSizeBounds)
{
    const auto request = requestFor(PatientSignedNoteExportFormat::pdf);
    QByteArray content = QByteArrayLiteral("%PDF-");
    // Fills up to exactly maxContentBytes, header included. That size is accepted, and the one
    // byte appended below tips it over, so the limit itself is allowed.
    content.append(QByteArray(PatientSignedNoteExport::maxContentBytes - content.size(), 'p'));
    EXPECT_EQ(PatientSignedNoteExport::fromJson(signedNoteExportJson("pdf", content), request).bytes().size(),
              PatientSignedNoteExport::maxContentBytes);
    content.append('p');
    EXPECT_EQ(
        refusalOf([&] { PatientSignedNoteExport::fromJson(signedNoteExportJson("pdf", content), request); }),
        kInvalidExport);

    // A text longer than any allowed content could encode is refused before decoding.
    Json tooLong = signedNoteExportJson("pdf", kPdf);
    tooLong["contentBase64"] = std::string(std::size_t(PatientSignedNoteExport::maxContentBase64) + 1, 'A');
    EXPECT_EQ(refusalOf([&] { PatientSignedNoteExport::fromJson(tooLong, request); }), kInvalidExport);
    // The same overlong text goes to the exchange reader. That one reports broken base64 as
    // "Invalid base64 content", so the general message here points to a check of the length rather
    // than to a failed decoding.
    Json exchange = signedExchangeExportJson("fhir", "{}");
    exchange["contentBase64"] = tooLong["contentBase64"];
    EXPECT_EQ(refusalOf([&] {
                  SignedNoteExchangeExport::fromJson(
                      exchange, SignedNoteExchangeArtifact::fromJson(signedExchangeArtifactJson()),
                      exchangeIdentity(), SignedNoteExchangeFormat::fhir);
              }),
              kInvalidExchangeExport);
}

// Content refused once decoded is overwritten before the refusal leaves.
TEST(SignedNoteContent, RefusedContentIsZeroedWhereItLies)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        // Whether the base64 was in its canonical form. The caller has to say so, because the
        // function gets the decoded bytes, in which the spelling can no longer be seen.
        bool canonical;
        std::string digest;
        SignedNoteContentKind kind;
        std::string expected;
    };
    // 0xed 0xa0 0x80 would encode the surrogate U+D800. The bytes have the shape of a three-byte
    // sequence, but UTF-8 forbids that range.
    const QByteArray notUtf8 = QByteArrayLiteral("patient text \xed\xa0\x80 more");
    const QByteArray tooLarge(PatientSignedNoteExport::maxContentBytes + 1, 'x');
    // Each case breaks one rule and keeps the others: the oversized content has the right digest
    // and is plain text, so its size is what refuses it. The caller's message is used except for
    // bad UTF-8, which has a fixed one.
    const Case cases[] = {
        {"WrongDigest", kPdf, true, sha256HexOf("other"), SignedNoteContentKind::pdf, "refused"},
        {"NonCanonical", kPdf, false, sha256HexOf(kPdf), SignedNoteContentKind::pdf, "refused"},
        {"NotAPdf", kText, true, sha256HexOf(kText), SignedNoteContentKind::pdf, "refused"},
        {"TooLarge", tooLarge, true, sha256HexOf(tooLarge), SignedNoteContentKind::utf8, "refused"},
        {"NotUtf8", notUtf8, true, sha256HexOf(notUtf8), SignedNoteContentKind::utf8,
         "Invalid UTF-8 content"},
    };
    for (const Case &c : cases) {
        // The function works on a copy, so c.bytes stays whole and can still give the expected
        // size.
        SecureBuffer bytes = SecureBuffer::copyOf(c.bytes);
        EXPECT_EQ(refusalOf([&] {
                      verifySignedNoteContent(bytes, c.canonical, c.digest, c.kind,
                                              QStringLiteral("refused"));
                  }),
                  c.expected)
            << c.name;
        // An emptied buffer would also pass allZero, so the length is checked too.
        EXPECT_EQ(bytes.size(), c.bytes.size()) << c.name;
        EXPECT_TRUE(allZero(bytes.view())) << c.name;
    }
    // Accepted content must come through unchanged, since the overwriting belongs to refusal. The
    // message "x" does not appear, because nothing is refused.
    SecureBuffer accepted = SecureBuffer::copyOf(kText);
    verifySignedNoteContent(accepted, true, sha256HexOf(kText), SignedNoteContentKind::utf8,
                            QStringLiteral("x"));
    EXPECT_EQ(accepted.view(), kText);
}

// ---- Exchange channel, status, retry and export

TEST(SignedExchangeChannel, ReadsEachStateAndRefusesContradictions)
{
    struct Case {
        const char *name;
        Json channel;
        SignedNoteExchangeFormat format;
        std::string expected;
    };
    const Json artifact = signedExchangeArtifactJson();
    const Json retry = {{"expectedJobId", "job-4"}};
    const auto fhir = SignedNoteExchangeFormat::fhir;
    const auto ccda = SignedNoteExchangeFormat::ccda;
    // reasonCode has to be present even where a channel has no reason; null is accepted for it, a
    // missing key is not.
    Json withoutReason = signedExchangeChannelJson("preparing");
    withoutReason.erase("reasonCode");
    Json withExtra = signedExchangeChannelJson("preparing");
    withExtra["note"] = nullptr;
    // The same fingerprint in capitals, which the artifact reader refuses instead of folding the
    // case.
    Json upperFingerprint = signedExchangeArtifactJson();
    upperFingerprint["inputFingerprint"] =
        QString::fromStdString(upperFingerprint["inputFingerprint"].get<std::string>())
            .toUpper()
            .toStdString();
    // Each state goes with its own part: ready with an artifact, retry_available with a retry,
    // unavailable with a reason, preparing with none. A missing part is refused like a surplus
    // one. The message tells the steps apart: wrong keys give the response message, an unknown
    // state its own, and parts that contradict the state the channel message.
    const Case cases[] = {
        {"Ready", signedExchangeChannelJson("ready", artifact), fhir, "accepted"},
        {"Preparing", signedExchangeChannelJson("preparing"), ccda, "accepted"},
        {"RetryWithJob", signedExchangeChannelJson("retry_available", nullptr, retry), fhir, "accepted"},
        {"RetryWithoutJob",
         signedExchangeChannelJson("retry_available", nullptr, {{"expectedJobId", nullptr}}), fhir,
         "accepted"},
        {"CcdaReasonOnCcda",
         signedExchangeChannelJson("unavailable", nullptr, nullptr, "CANONICAL_CCDA_PROFILE_UNSUPPORTED"),
         ccda, "accepted"},
        {"SignedReasonOnFhir",
         signedExchangeChannelJson("unavailable", nullptr, nullptr, "SIGNED_NOTE_EXCHANGE_NOT_ELIGIBLE"),
         fhir, "accepted"},
        {"Null", Json(nullptr), fhir, kInvalidExchange},
        {"WithoutReasonKey", withoutReason, fhir, kInvalidExchange},
        {"ExtraKey", withExtra, fhir, kInvalidExchange},
        {"UnknownState", signedExchangeChannelJson("failed"), fhir, "Signed exchange state is invalid."},
        {"StateInOtherCase", signedExchangeChannelJson("Ready", artifact), fhir,
         "Signed exchange state is invalid."},
        {"ReadyWithoutArtifact", signedExchangeChannelJson("ready"), fhir, kInvalidChannel},
        {"PreparingWithArtifact", signedExchangeChannelJson("preparing", artifact), fhir, kInvalidChannel},
        {"RetryWithoutRetry", signedExchangeChannelJson("retry_available"), fhir, kInvalidChannel},
        {"PreparingWithRetry", signedExchangeChannelJson("preparing", nullptr, retry), fhir, kInvalidChannel},
        {"RetryJobNotAnId",
         signedExchangeChannelJson("retry_available", nullptr, {{"expectedJobId", "job 4"}}), fhir,
         kInvalidPreparation},
        {"RetryExtraKey",
         signedExchangeChannelJson("retry_available", nullptr, {{"expectedJobId", nullptr}, {"a", 1}}), fhir,
         kInvalidExchange},
        {"CcdaReasonOnFhir",
         signedExchangeChannelJson("unavailable", nullptr, nullptr, "CANONICAL_CCDA_PROFILE_UNSUPPORTED"),
         fhir, kInvalidChannel},
        {"UnknownReason", signedExchangeChannelJson("unavailable", nullptr, nullptr, "SOMETHING_ELSE"), ccda,
         kInvalidChannel},
        {"UnavailableWithoutReason", signedExchangeChannelJson("unavailable"), ccda, kInvalidChannel},
        {"ReasonWhileReady",
         signedExchangeChannelJson("ready", artifact, nullptr, "SIGNED_NOTE_EXCHANGE_UNAVAILABLE"), ccda,
         kInvalidChannel},
        {"ArtifactFingerprintUpperCase", signedExchangeChannelJson("ready", upperFingerprint), fhir,
         "Signed exchange artifact is invalid."},
        {"ArtifactExtraKey",
         signedExchangeChannelJson("ready", {{"generationId", "g"}, {"inputFingerprint", "f"}, {"x", 1}}),
         fhir, kInvalidExchange},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusalOf([&] { SignedNoteExchangeChannel::fromJson(c.channel, c.format); }), c.expected)
            << c.name;

    // The table shows which channels are accepted or refused; from here on the parsed values
    // themselves are checked.
    const auto ready =
        SignedNoteExchangeChannel::fromJson(signedExchangeChannelJson("ready", artifact), fhir);
    EXPECT_EQ(ready.state, SignedNoteExchangeState::ready);
    ASSERT_TRUE(ready.artifact);
    EXPECT_EQ(ready.artifact->generationId, QStringLiteral("gen-1"));
    EXPECT_TRUE(ready.artifact->matches(artifact));
    // Written out again, the artifact gives the JSON it was read from, entry order included.
    EXPECT_EQ(ready.artifact->toJson().dump(), artifact.dump());
    // A ready channel has no reason text to show.
    EXPECT_FALSE(ready.reason());

    const auto retrying = SignedNoteExchangeChannel::fromJson(
        signedExchangeChannelJson("retry_available", nullptr, retry), fhir);
    EXPECT_EQ(retrying.expectedJobId, QStringLiteral("job-4"));
    const auto noJob = SignedNoteExchangeChannel::fromJson(
        signedExchangeChannelJson("retry_available", nullptr, {{"expectedJobId", nullptr}}), fhir);
    // A null job id still allows a retry. It is kept as no value, unlike a malformed id such as
    // "job 4", which refuses the channel.
    EXPECT_EQ(noJob.state, SignedNoteExchangeState::retryAvailable);
    EXPECT_FALSE(noJob.expectedJobId);

    // Accepted because the channel is read as C-CDA; the same code on the FHIR channel is refused
    // in the table above.
    const auto unavailable = SignedNoteExchangeChannel::fromJson(
        signedExchangeChannelJson("unavailable", nullptr, nullptr, "CANONICAL_CCDA_PROFILE_UNSUPPORTED"),
        ccda);
    EXPECT_EQ(unavailable.reasonCode, QStringLiteral("CANONICAL_CCDA_PROFILE_UNSUPPORTED"));
    EXPECT_EQ(unavailable.reason(), QStringLiteral("C-CDA is not supported for this document profile."));
}

TEST(SignedExchangeChannel, ReasonTable)
{
    // The comparison is exact, so a change of wording in the reason texts has to be made here too.
    const std::pair<const char *, const char *> table[] = {
        {"SIGNED_NOTE_EXCHANGE_UNAVAILABLE", "Clinical exchange is not available for this signed note."},
        {"SIGNED_NOTE_EXCHANGE_SOURCE_UNVERIFIED",
         "The signed source could not be verified for Clinical exchange. You can still preview or export the "
         "signed note."},
        {"SIGNED_NOTE_EXCHANGE_NOT_ELIGIBLE", "Clinical exchange is not available for this note format. You "
                                              "can still preview or export the signed "
                                              "note."},
        {"SIGNED_NOTE_EXCHANGE_INTEGRITY_FAILED",
         "This exchange file could not be verified and is unavailable."},
        {"CANONICAL_CCDA_PROFILE_UNSUPPORTED", "C-CDA is not supported for this document profile."},
        {"CANONICAL_CCDA_REQUIRED_DETAILS_UNAVAILABLE",
         "The recorded details required for this C-CDA document are unavailable."},
        {"CANONICAL_CCDA_HEADER_DETAILS_INVALID",
         "The recorded identity or demographic details cannot be represented reliably in C-CDA."},
        {"CANONICAL_CCDA_HEADER_DETAILS_UNSUPPORTED",
         "Some recorded demographic details require a C-CDA mapping that is not yet supported."},
    };
    for (const auto &[code, text] : table)
        EXPECT_EQ(signedNoteExchangeReasonText(QString::fromLatin1(code)), QString::fromLatin1(text)) << code;
    // A code that merely resembles the known ones has no text, and neither has an empty one. This
    // agrees with the channel reader, which refuses a reason it does not know.
    EXPECT_FALSE(signedNoteExchangeReasonText(QStringLiteral("CANONICAL_EXCHANGE_UNAVAILABLE")));
    EXPECT_FALSE(signedNoteExchangeReasonText(QString()));
}

TEST(SignedExchangeStatus, BothChannelsOfTheSameSignedNote)
{
    const Json ready = signedExchangeChannelJson("ready", signedExchangeArtifactJson());
    const Json preparing = signedExchangeChannelJson("preparing");
    // The helper takes the FHIR channel first and C-CDA second; the two channel() checks below
    // show that the reader does not swap them.
    const auto status =
        SignedNoteExchangeStatus::fromJson(signedExchangeStatusJson(ready, preparing), exchangeIdentity());
    EXPECT_EQ(status.channels().size(), 2u);
    EXPECT_EQ(status.channel(SignedNoteExchangeFormat::fhir).state, SignedNoteExchangeState::ready);
    EXPECT_EQ(status.channel(SignedNoteExchangeFormat::ccda).state, SignedNoteExchangeState::preparing);
    // One channel in preparation is enough for preparing() to be true; with both ready it is
    // false.
    EXPECT_TRUE(status.preparing());
    EXPECT_FALSE(
        SignedNoteExchangeStatus::fromJson(signedExchangeStatusJson(ready, ready), exchangeIdentity())
            .preparing());

    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        std::string expected;
    };
    // ThirdChannel adds a channel that is valid in itself, so its unknown name is what refuses it.
    // One bad channel refuses the whole status, and the caller does not get the good half.
    const Case cases[] = {
        {"OtherSchema", [](Json &j) { j["schemaVersion"] = "signed-note-exchange-v2"; }, kInvalidExchange},
        {"OtherNote", [](Json &j) { j["snapshot"]["noteId"] = "note-2"; }, kInvalidExchange},
        {"ExtraKey", [](Json &j) { j["asOf"] = nullptr; }, kInvalidExchange},
        {"ThirdChannel", [&](Json &j) { j["channels"]["hl7"] = preparing; }, kInvalidExchange},
        {"NullChannel", [](Json &j) { j["channels"]["ccda"] = nullptr; }, kInvalidExchange},
        {"OneBadChannelRejectsAll", [](Json &j) { j["channels"]["ccda"]["state"] = "done"; },
         "Signed exchange state is invalid."},
    };
    for (const Case &c : cases) {
        Json json = signedExchangeStatusJson(ready, preparing);
        c.change(json);
        EXPECT_EQ(refusalOf([&] { SignedNoteExchangeStatus::fromJson(json, exchangeIdentity()); }),
                  c.expected)
            << c.name;
    }
}

TEST(SignedExchangeRetryReceipt, ConfirmsAQueuedPreparationOfTheAskedFormat)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        std::string expected;
    };
    // replayed may be true or false but must be there. A missing key fails the check of the keys,
    // with the response message, while null gets past that check and fails as a value, with the
    // preparation message. queued is stricter: false is refused.
    const Case cases[] = {
        {"Queued", [](Json &) {}, "accepted"},
        {"Replayed", [](Json &j) { j["replayed"] = true; }, "accepted"},
        {"NotQueued", [](Json &j) { j["queued"] = false; }, kInvalidPreparation},
        {"ReplayedMissing", [](Json &j) { j.erase("replayed"); }, kInvalidExchange},
        {"ReplayedNull", [](Json &j) { j["replayed"] = nullptr; }, kInvalidPreparation},
        {"OtherKind", [](Json &j) { j["kind"] = "ccda"; }, kInvalidPreparation},
        {"OtherSchema", [](Json &j) { j["schemaVersion"] = "signed-note-exchange-v1"; }, kInvalidPreparation},
        {"OtherSnapshot", [](Json &j) { j["snapshot"]["superseded"] = true; }, kInvalidPreparation},
    };
    for (const Case &c : cases) {
        // The receipt is for FHIR, as asked below, until a case changes its kind.
        Json json = signedExchangeRetryJson("fhir");
        c.change(json);
        EXPECT_EQ(refusalOf([&] {
                      SignedNoteExchangeRetryReceipt::fromJson(json, exchangeIdentity(),
                                                               SignedNoteExchangeFormat::fhir);
                  }),
                  c.expected)
            << c.name;
    }
}

TEST(SignedExchangeExport, ReadsTheAskedArtifactAsText)
{
    // The export is checked against the artifact the caller asked for, so a document of another
    // generation is refused even when its content is intact, as OtherGeneration shows below.
    const auto artifact = SignedNoteExchangeArtifact::fromJson(signedExchangeArtifactJson());
    const QByteArray document = QByteArrayLiteral("<ClinicalDocument>caf\xc3\xa9</ClinicalDocument>");
    auto exported = SignedNoteExchangeExport::fromJson(signedExchangeExportJson("ccda", document), artifact,
                                                       exchangeIdentity(), SignedNoteExchangeFormat::ccda);
    EXPECT_EQ(exported.format(), SignedNoteExchangeFormat::ccda);
    EXPECT_EQ(exported.previewText(), QString::fromUtf8(document));
    exported.dispose();
    EXPECT_TRUE(exported.disposed());
    EXPECT_TRUE(allZero(exported.bytes()));
    // A disposed export throws std::logic_error and not FormatException, so refusalOf would not
    // catch it. ADD_FAILURE covers a call that returns normally, for example with the zeroed text.
    try {
        exported.previewText();
        ADD_FAILURE() << "a disposed export still previews";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "Signed exchange preview is unavailable.");
    }

    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        std::string expected = kInvalidExchangeExport;
    };
    // 0xff occurs nowhere in valid UTF-8.
    const QByteArray notUtf8 = QByteArrayLiteral("{\"a\":\"\xff\"}");
    // Unlike the signed export reader, this one reports broken base64 with a message of its own.
    // For "{}" the canonical text is "e30="; "e31=" decodes to the same two bytes with a stray low
    // bit set, so the digest still fits and the spelling alone is refused.
    const Case cases[] = {
        {"ExtraKey", [](Json &j) { j["includeIdentifiers"] = false; }, kInvalidExchange},
        {"MissingArtifact", [](Json &j) { j.erase("artifact"); }, kInvalidExchange},
        {"OtherSchema", [](Json &j) { j["schemaVersion"] = "signed-note-exchange-v1"; }},
        {"OtherSnapshot", [](Json &j) { j["snapshot"]["status"] = "amended"; }},
        {"OtherFormat", [](Json &j) { j["format"] = "ccda"; }},
        {"OtherMimeType", [](Json &j) { j["mimeType"] = "application/json"; }},
        {"OtherGeneration", [](Json &j) { j["artifact"]["generationId"] = "gen-2"; }},
        {"DigestOfOtherBytes", [](Json &j) { j["contentSha256"] = sha256HexOf("[]"); }},
        {"NotBase64", [](Json &j) { j["contentBase64"] = "e30*"; }, "Invalid base64 content"},
        {"NonCanonicalBase64", [](Json &j) { j["contentBase64"] = "e31="; }},
        {"Empty",
         [](Json &j) {
             // The digest is changed along with the content, so being empty is the one fault left.
             j["contentBase64"] = "";
             j["contentSha256"] = sha256HexOf({});
         }},
        {"NotUtf8", [&](Json &j) { j = signedExchangeExportJson("fhir", notUtf8); }, "Invalid UTF-8 content"},
    };
    for (const Case &c : cases) {
        Json json = signedExchangeExportJson("fhir", "{}");
        c.change(json);
        EXPECT_EQ(refusalOf([&] {
                      SignedNoteExchangeExport::fromJson(json, artifact, exchangeIdentity(),
                                                         SignedNoteExchangeFormat::fhir);
                  }),
                  c.expected)
            << c.name;
    }
}

// ---- Legacy draft view

PatientLegacyDraftRoute legacyRoute(std::optional<QString> captureMode = QStringLiteral("dictation"))
{
    // Matches the valid helper document: the same note, patient, organization and version 4, with
    // dictation as the default. Passing another capture mode, or none, changes the asked side and
    // leaves the document as it is.
    return {QStringLiteral("note-legacy-1"), kPatient, kOrganization, 4, std::move(captureMode)};
}

TEST(LegacyDraftView, BuildsTheEditorsNoteOfTheAskedRoute)
{
    // The note id, version and capture mode stand twice in the document, in the route and in the
    // note. Both places have to agree with the route that was asked for.
    const auto view = PatientLegacyDraftView::fromJson(legacyDraftViewJson(), legacyRoute());
    EXPECT_EQ(view.route, legacyRoute());
    EXPECT_EQ(view.note.id, QStringLiteral("note-legacy-1"));
    EXPECT_EQ(view.note.patientId, kPatient);
    EXPECT_EQ(view.note.encounterId, QStringLiteral("enc-9"));
    EXPECT_EQ(view.note.createdAt, QStringLiteral("2026-03-01T09:15:00.000+01:00")); // as received
    EXPECT_EQ(view.note.status, QStringLiteral("draft"));
    EXPECT_EQ(view.note.setting, QStringLiteral("outpatient"));
    EXPECT_EQ(view.note.intent, QStringLiteral("H&P"));
    EXPECT_EQ(view.note.captureMode, QStringLiteral("dictation"));
    EXPECT_EQ(view.note.revisionType, QStringLiteral("original"));
    EXPECT_EQ(view.note.version, 4);

    Json noEncounter = legacyDraftViewJson("ambient");
    // Encounter and author may be null, and createdAt may lack both the fraction and the offset;
    // none of this refuses the draft.
    noEncounter["note"]["encounterId"] = nullptr;
    noEncounter["note"]["authorUserId"] = nullptr;
    noEncounter["note"]["createdAt"] = "2026-03-01T09:15:00";
    const auto ambient =
        PatientLegacyDraftView::fromJson(noEncounter, legacyRoute(QStringLiteral("ambient")));
    EXPECT_FALSE(ambient.note.encounterId);
    EXPECT_EQ(ambient.note.captureMode, QStringLiteral("ambient"));
}

TEST(LegacyDraftView, RefusesEachBrokenRuleWithItsMessage)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        std::string expected;
    };
    const std::string response = "Patient notes action response is invalid.";
    const std::string identifier = "Patient notes action identifier is invalid.";
    const std::string text = "Patient notes action text is invalid.";
    const std::string routeMismatch = "Legacy draft route does not match.";
    const std::string noteMismatch = "Legacy draft note does not match route.";
    const std::string fields = "Legacy draft editor fields are invalid.";
    // An id with a slash or a space is refused as an identifier before it is compared with the
    // route. A route version of 4.0 is refused although it equals 4, and 2147483648 is one more
    // than a 32-bit signed integer holds. The key content is refused by its mere presence, even
    // when null, and an empty encounter id is not the same as a null one.
    const Case cases[] = {
        {"ExtraKey", [](Json &j) { j["asOf"] = nullptr; }, response},
        {"OtherSchema", [](Json &j) { j["schemaVersion"] = "patient-legacy-draft-view-v2"; },
         "Legacy draft schema is unsupported."},
        {"RouteMissingKey", [](Json &j) { j["route"].erase("captureMode"); }, response},
        {"RouteCaptureModeNull", [](Json &j) { j["route"]["captureMode"] = nullptr; }, text},
        {"RouteCaptureModeUnknown", [](Json &j) { j["route"]["captureMode"] = "typed"; },
         "Legacy draft capture mode is invalid."},
        {"RouteVersionFloat", [](Json &j) { j["route"]["noteVersion"] = 4.0; },
         "Legacy draft version is invalid."},
        {"RouteVersionBeyondTheEditor", [](Json &j) { j["route"]["noteVersion"] = 2147483648LL; },
         "Legacy draft version is invalid."},
        {"RouteNoteIdWithSlash", [](Json &j) { j["route"]["noteId"] = "note/1"; }, identifier},
        {"RouteOtherNote", [](Json &j) { j["route"]["noteId"] = "note-legacy-2"; }, routeMismatch},
        {"RouteOtherVersion", [](Json &j) { j["route"]["noteVersion"] = 5; }, routeMismatch},
        {"RouteOtherCaptureMode",
         [](Json &j) {
             // Both places are changed, so the document agrees with itself and the mismatch with
             // the asked route is what remains.
             j["route"]["captureMode"] = "ambient";
             j["note"]["captureMode"] = "ambient";
         },
         routeMismatch},
        {"NoteMissingKey", [](Json &j) { j["note"].erase("intent"); }, response},
        {"NoteWithContent", [](Json &j) { j["note"]["content"] = "Subjective: cough"; }, noteMismatch},
        {"NoteContentNull", [](Json &j) { j["note"]["content"] = nullptr; }, noteMismatch},
        {"NoteOtherId", [](Json &j) { j["note"]["id"] = "note-legacy-2"; }, noteMismatch},
        {"NoteIdNotAnIdentifier", [](Json &j) { j["note"]["id"] = "note legacy"; }, identifier},
        {"NoteSigned", [](Json &j) { j["note"]["status"] = "signed"; }, noteMismatch},
        {"NoteOtherVersion", [](Json &j) { j["note"]["version"] = 3; }, noteMismatch},
        {"NoteVersionAsText", [](Json &j) { j["note"]["version"] = "4"; }, noteMismatch},
        {"EncounterNotAnIdentifier", [](Json &j) { j["note"]["encounterId"] = ""; }, identifier},
        {"AuthorNotAnIdentifier", [](Json &j) { j["note"]["authorUserId"] = 12; }, identifier},
        {"CreatedAtNotADate", [](Json &j) { j["note"]["createdAt"] = "yesterday"; },
         "Patient notes action date is invalid."},
        {"SettingBlank", [](Json &j) { j["note"]["setting"] = "  "; }, text},
        {"IntentWithNewline", [](Json &j) { j["note"]["intent"] = "progress\n"; }, text},
        {"SettingUnknown", [](Json &j) { j["note"]["setting"] = "telehealth"; }, fields},
        {"IntentInOtherCase", [](Json &j) { j["note"]["intent"] = "h&p"; }, fields},
        {"RevisionTypeUnknown", [](Json &j) { j["note"]["revisionType"] = "amendment"; }, fields},
        {"NoteCaptureModeDiffers", [](Json &j) { j["note"]["captureMode"] = "transient_conversion"; },
         "Legacy draft capture mode does not match."},
    };
    for (const Case &c : cases) {
        Json json = legacyDraftViewJson();
        c.change(json);
        EXPECT_EQ(refusalOf([&] { PatientLegacyDraftView::fromJson(json, legacyRoute()); }), c.expected)
            << c.name;
    }

    // The route asked for must itself be whole, and match what came.
    EXPECT_EQ(refusalOf([&] {
                  // The empty string stands in the organization's place. The document itself is
                  // valid, so this message comes from the check of the asked route.
                  PatientLegacyDraftView::fromJson(
                      legacyDraftViewJson(), {QStringLiteral("note-legacy-1"), kPatient, QString(), 4, {}});
              }),
              "Legacy draft route is invalid.");
    EXPECT_EQ(refusalOf([&] {
                  // A route without a capture mode counts as whole, unlike one without an
                  // organization, but it does not match a document that names dictation.
                  PatientLegacyDraftView::fromJson(legacyDraftViewJson(), legacyRoute(std::nullopt));
              }),
              routeMismatch);
}

TEST(SignedNoteFormats, WireNamesAndMediaTypes)
{
    // These strings are part of the protocol: the readers above refuse a response whose format or
    // media type differs from what was asked, so they cannot be changed on one side alone.
    EXPECT_EQ(patientSignedNoteExportFormatWireName(PatientSignedNoteExportFormat::pdf),
              QStringLiteral("pdf"));
    EXPECT_EQ(patientSignedNoteExportFormatWireName(PatientSignedNoteExportFormat::txt),
              QStringLiteral("txt"));
    EXPECT_EQ(patientSignedNoteExportFormatMimeType(PatientSignedNoteExportFormat::txt),
              QStringLiteral("text/plain"));
    // The download choice calls it text and the wire format calls it txt; exportFormatOf joins the
    // two.
    EXPECT_EQ(exportFormatOf(PatientSignedNoteDownloadFormat::text), PatientSignedNoteExportFormat::txt);
    EXPECT_EQ(exportFormatOf(PatientSignedNoteDownloadFormat::pdf), PatientSignedNoteExportFormat::pdf);
    EXPECT_EQ(signedNoteExchangeFormatWireName(SignedNoteExchangeFormat::ccda), QStringLiteral("ccda"));
    EXPECT_EQ(signedNoteExchangeFormatMimeType(SignedNoteExchangeFormat::fhir),
              QStringLiteral("application/fhir+json"));
    EXPECT_EQ(signedNoteExchangeFormatLabel(SignedNoteExchangeFormat::ccda), QStringLiteral("C-CDA"));
}

} // namespace
} // namespace np
