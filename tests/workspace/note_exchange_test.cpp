/*
 * Checks the strict reading of two server answers about a signed note: the exchange status with
 * its FHIR and C-CDA channels, and the receipt of a queued retry. Refusal tests alter a valid
 * document through a Change and compare the text that refusalOf returns with the expected message.
 * In a status each group of rules has its own message, so the text shows which check refused it.
 * Documents with two faults fix the order: response, set of channels, then for a channel its shape
 * and state, artifact, retry and finally the fit between them.
 */
#include "app/workspace/note_exchange.h"
#include "foundation/format_exception.h"
#include "tests/workspace/export_snapshots.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::exchangeArtifactJson;
using test::exchangeChannelJson;
using test::exchangeRetryJson;
using test::exchangeStatusJson;
using test::exportWorkspaceJson;
using test::refusalOf;
using test::signedSnapshot;
using test::snapshotOf;

TEST(ExchangeStatus, ReadsBothChannels)
{
    // The default document has a ready FHIR channel and a C-CDA channel in preparation, which
    // gives one channel with an artifact and one without.
    const auto exchange = CanonicalNoteExchange::fromJson(exchangeStatusJson(), signedSnapshot());
    const auto &fhir = exchange.channel(CanonicalExportFormat::fhir);
    EXPECT_EQ(fhir.state(), CanonicalExchangeState::ready);
    // Asserted, since the lines below dereference the artifact.
    ASSERT_TRUE(fhir.artifact().has_value());
    EXPECT_TRUE(fhir.artifact()->matchesJson(exchangeArtifactJson()));
    EXPECT_EQ(fhir.artifact()->fields().dump(), exchangeArtifactJson().dump());
    EXPECT_EQ(exchange.channel(CanonicalExportFormat::ccda).state(), CanonicalExchangeState::preparing);
    // Only an unavailable channel carries a reason; preparing is a normal state and has none to
    // show.
    EXPECT_FALSE(exchange.ccda().reason().has_value());
    EXPECT_EQ(exchange.toString(), QStringLiteral("CanonicalNoteExchange"));
    EXPECT_EQ(fhir.toString(), QStringLiteral("CanonicalExchangeChannel"));
    EXPECT_EQ(fhir.artifact()->toString(), QStringLiteral("CanonicalExchangeArtifact"));

    // The format comes from the caller and not from a document, so a wrong one raises
    // invalid_argument instead of the FormatException used for bad answers.
    for (const auto format :
         {CanonicalExportFormat::pdf, CanonicalExportFormat::txt, CanonicalExportFormat::preview}) {
        try {
            exchange.channel(format);
            ADD_FAILURE() << "a channel for a format that has none";
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), "A clinical exchange format is required");
        }
    }
}

TEST(ExchangeStatus, EveryStateAndReasonReadsOnItsChannel)
{
    const auto amended = exportWorkspaceJson("amended");
    // The status is built around the amended workspace because it must echo the same note version
    // as the snapshot it is read against.
    Json status = exchangeStatusJson(amended);
    // FHIR and C-CDA get different states in one document, which shows that each channel is read
    // on its own.
    status["channels"]["fhir"] = exchangeChannelJson("retry_available");
    status["channels"]["ccda"] = exchangeChannelJson("unavailable", "CANONICAL_CCDA_PROFILE_UNSUPPORTED");
    const auto exchange = CanonicalNoteExchange::fromJson(status, snapshotOf(amended));
    EXPECT_EQ(exchange.fhir().state(), CanonicalExchangeState::retryAvailable);
    // The id of the failed job comes out of the channel's retry object, which is present only in
    // this state.
    EXPECT_EQ(exchange.fhir().failedJobId(), QStringLiteral("job_41"));
    EXPECT_EQ(exchange.ccda().state(), CanonicalExchangeState::unavailable);
    EXPECT_EQ(exchange.ccda().reason(), QStringLiteral("C-CDA is not supported for this document profile."));

    struct Reason {
        const char *code;
        const char *text;
    };
    // These codes are read on a single C-CDA channel. The code is kept as sent, and the reason is
    // the sentence shown for it.
    for (const Reason &reason :
         {Reason{"CANONICAL_EXCHANGE_UNAVAILABLE",
                 "This exchange file is not available for the signed note."},
          Reason{"CANONICAL_EXCHANGE_INTEGRITY_FAILED",
                 "This exchange file could not be verified and is unavailable."},
          Reason{"CANONICAL_CCDA_REQUIRED_DETAILS_UNAVAILABLE",
                 "This signed note does not contain the structured details required by its C-CDA document "
                 "profile."},
          Reason{"CANONICAL_CCDA_HEADER_DETAILS_INVALID",
                 "The recorded identity or demographic details cannot be represented reliably in C-CDA."},
          Reason{"CANONICAL_CCDA_HEADER_DETAILS_UNSUPPORTED",
                 "Some recorded demographic details require a C-CDA mapping that is not yet supported."}}) {
        // A channel needs to know its format, because a C-CDA reason is refused on the FHIR
        // channel.
        const auto channel = CanonicalExchangeChannel::fromJson(
            exchangeChannelJson("unavailable", reason.code), CanonicalExportFormat::ccda);
        EXPECT_EQ(channel.reasonCode(), QString::fromLatin1(reason.code));
        EXPECT_EQ(channel.reason(), QString::fromLatin1(reason.text));
    }
    // The name on the wire has an underscore, unlike the enumerator, so it cannot be derived from
    // the C++ spelling.
    EXPECT_EQ(exchangeStateWireName(CanonicalExchangeState::retryAvailable),
              QStringLiteral("retry_available"));
}

// One altered document and the result its reading must give, shared by the status and the retry
// tests.
struct Change {
    // Used as the test name, so it must be unique within its suite and made of letters and digits.
    const char *name;
    // Receives a fresh valid document and alters it in place.
    std::function<void(Json &)> change;
    // The exact exception text, or "accepted" where the document must still be read.
    const char *message;
};

// Without it GoogleTest would number the cases; with it a failure ends in a name such as ExtraKey.
std::string changeName(const ::testing::TestParamInfo<Change> &info)
{
    return info.param.name;
}

// The response message stands for the outer object: its keys, its schema version and the echoed
// workspace.
const char *const kResponse = "Unsupported exchange response";
const char *const kChannels = "Unsupported exchange channels";
// Covers two moments of reading a channel: its keys and state name at the start, and at the end
// whether artifact, retry and reason fit that state.
const char *const kStatus = "Unsupported exchange status";
const char *const kArtifact = "Unsupported exchange artifact";
// Used for a malformed retry object in a channel and for every refused retry receipt.
const char *const kRecovery = "Unsupported exchange recovery";

class ExchangeStatusRefusal : public ::testing::TestWithParam<Change> {};

// The Valid case changes nothing and is accepted, so the refusals of the other cases are due to
// their change.
TEST_P(ExchangeStatusRefusal, NamesTheFirstRuleThatFails)
{
    Json status = exchangeStatusJson();
    GetParam().change(status);
    EXPECT_EQ(refusalOf([&] { CanonicalNoteExchange::fromJson(status, signedSnapshot()); }),
              GetParam().message);
}

// Returns a reference into the status, so assigning to it replaces the channel in the document
// itself. The channels must still be an object when it is called.
Json &fhirOf(Json &status)
{
    return status["channels"]["fhir"];
}

// Each document breaks the rules of one group. Key sets are exact, so a missing, extra or renamed
// key is refused. State names are case-sensitive, and an artifact id may hold neither a slash nor
// 101 characters.
INSTANTIATE_TEST_SUITE_P(
    OneRule, ExchangeStatusRefusal,
    ::testing::Values(
        Change{"Valid", [](Json &) {}, "accepted"},
        Change{"NotAnObject", [](Json &status) { status = Json::array(); }, kResponse},
        Change{"ExtraKey", [](Json &status) { status["note"] = "x"; }, kResponse},
        Change{"ChannelsMissing", [](Json &status) { status.erase("channels"); }, kResponse},
        Change{"ChannelsRenamed",
               [](Json &status) {
                   // The content survives under a wrong key and the number of keys stays the same,
                   // so counting the keys would not be enough.
                   status["channelz"] = status["channels"];
                   status.erase("channels");
               },
               kResponse},
        Change{"OtherSchema",
               [](Json &status) { status["schemaVersion"] = "canonical-note-exchange-status-v2"; }, kResponse},
        Change{"WorkspaceWithOneMoreKey", [](Json &status) { status["workspace"]["extra"] = 1; }, kResponse},
        Change{"WorkspaceOfAnotherRevision", [](Json &status) { status["workspace"]["revisionId"] = "rev_0005"; },
               kResponse},
        Change{"ChannelsNotAnObject", [](Json &status) { status["channels"] = Json::array(); }, kChannels},
        Change{"ThirdChannel", [](Json &status) { status["channels"]["pdf"] = exchangeChannelJson("preparing"); },
               kChannels},
        Change{"CcdaChannelMissing", [](Json &status) { status["channels"].erase("ccda"); }, kChannels},
        Change{"ChannelNotAnObject", [](Json &status) { fhirOf(status) = "ready"; }, kStatus},
        Change{"ChannelWithoutRetryKey", [](Json &status) { fhirOf(status).erase("retry"); }, kStatus},
        Change{"ChannelWithExtraKey", [](Json &status) { fhirOf(status)["note"] = nullptr; }, kStatus},
        Change{"UnknownState", [](Json &status) { fhirOf(status)["state"] = "queued"; }, kStatus},
        Change{"StateInCapitals", [](Json &status) { fhirOf(status)["state"] = "READY"; }, kStatus},
        Change{"ReadyWithoutArtifact", [](Json &status) { fhirOf(status)["artifact"] = nullptr; }, kStatus},
        Change{"PreparingWithArtifact",
               [](Json &status) { status["channels"]["ccda"]["artifact"] = exchangeArtifactJson(); }, kStatus},
        Change{"ReadyWithRetry", [](Json &status) { fhirOf(status)["retry"] = {{"failedJobId", "job_1"}}; }, kStatus},
        Change{"RetryAvailableWithoutRetry",
               [](Json &status) {
                   // Begins with a valid channel of this state and takes away only the retry,
                   // which leaves a single rule broken.
                   fhirOf(status) = exchangeChannelJson("retry_available");
                   fhirOf(status)["retry"] = nullptr;
               },
               kStatus},
        Change{"ReadyWithReasonCode",
               [](Json &status) { fhirOf(status)["reasonCode"] = "CANONICAL_EXCHANGE_UNAVAILABLE"; }, kStatus},
        Change{"UnavailableWithoutReason",
               [](Json &status) {
                   // Here too the channel is valid until its reason is removed: an unavailable
                   // channel has to say why.
                   fhirOf(status) = exchangeChannelJson("unavailable");
                   fhirOf(status)["reasonCode"] = nullptr;
               },
               kStatus},
        Change{"UnavailableWithUnknownReason",
               [](Json &status) { fhirOf(status) = exchangeChannelJson("unavailable", "CANONICAL_SOMETHING"); },
               kStatus},
        Change{"CcdaReasonOnFhir",
               [](Json &status) {
                   // The same code is accepted on the C-CDA channel in the test above, so only its
                   // place is wrong here.
                   fhirOf(status) = exchangeChannelJson("unavailable", "CANONICAL_CCDA_PROFILE_UNSUPPORTED");
               },
               kStatus},
        Change{"ArtifactWithExtraKey", [](Json &status) { fhirOf(status)["artifact"]["size"] = 3; }, kArtifact},
        Change{"ArtifactNotAnObject", [](Json &status) { fhirOf(status)["artifact"] = "gen_1"; }, kArtifact},
        Change{"ArtifactIdWithSlash", [](Json &status) { fhirOf(status)["artifact"]["generationId"] = "gen/1"; },
               kArtifact},
        Change{"ArtifactIdTooLong",
               [](Json &status) { fhirOf(status)["artifact"]["generationId"] = std::string(101, 'g'); }, kArtifact},
        Change{"FingerprintInUpperCase",
               [](Json &status) {
                   // The text has the full 64 characters and all are hexadecimal digits, which
                   // leaves the capitals in the first half as the only fault.
                   fhirOf(status)["artifact"]["inputFingerprint"] =
                       "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
               },
               kArtifact},
        Change{"FingerprintTooShort",
               [](Json &status) { fhirOf(status)["artifact"]["inputFingerprint"] = "0123456789abcdef"; }, kArtifact},
        Change{"RetryWithExtraKey",
               [](Json &status) {
                   // The default FHIR channel is ready and has no usable retry object, so the
                   // channel is replaced before its retry is altered.
                   fhirOf(status) = exchangeChannelJson("retry_available");
                   fhirOf(status)["retry"]["attempt"] = 2;
               },
               kRecovery},
        Change{"RetryJobIdNotAnIdentifier",
               [](Json &status) {
                   fhirOf(status) = exchangeChannelJson("retry_available");
                   // The space is the fault; "job_41" is read without complaint.
                   fhirOf(status)["retry"]["failedJobId"] = "job 41";
               },
               kRecovery},
        Change{"RetryJobIdNotText",
               [](Json &status) {
                   fhirOf(status) = exchangeChannelJson("retry_available");
                   // The number is not converted to text, even though its digits would form a
                   // valid id.
                   fhirOf(status)["retry"]["failedJobId"] = 41;
               },
               kRecovery}),
    changeName);

// Documents that break two rules at once: the earlier rule is the one named.
INSTANTIATE_TEST_SUITE_P(TwoRules, ExchangeStatusRefusal,
                         ::testing::Values(Change{"WorkspaceAndChannels",
                                                  [](Json &status) {
                                                      // The workspace names another version and the
                                                      // channels are null. The response is checked first,
                                                      // so the channels are never looked at.
                                                      status["workspace"]["noteVersion"] = 5;
                                                      status["channels"] = nullptr;
                                                  },
                                                  kResponse},
                                           Change{"ChannelsAndChannelKeys",
                                                  [](Json &status) {
                                                      // The FHIR channel lacks a key, but the set of
                                                      // channels is settled before any single channel is
                                                      // read.
                                                      fhirOf(status).erase("retry");
                                                      status["channels"]["other"] = 1;
                                                  },
                                                  kChannels},
                                           Change{"FhirStatusBeforeCcdaArtifact",
                                                  [](Json &status) {
                                                      // FHIR is read completely before C-CDA, so its
                                                      // unknown state is named ahead of the broken C-CDA
                                                      // artifact.
                                                      fhirOf(status)["state"] = "done";
                                                      status["channels"]["ccda"]["artifact"] = "broken";
                                                  },
                                                  kStatus},
                                           Change{"ArtifactBeforeStateInvariant",
                                                  [](Json &status) {
                                                      // A preparing channel may not have an artifact at
                                                      // all, yet the empty id is named: the artifact is
                                                      // parsed before it is weighed against the state.
                                                      fhirOf(status)["state"] = "preparing";
                                                      fhirOf(status)["artifact"]["generationId"] = "";
                                                  },
                                                  kArtifact},
                                           Change{"ArtifactBeforeRetry",
                                                  [](Json &status) {
                                                      // Both parts are malformed, and the artifact is
                                                      // parsed before the retry.
                                                      fhirOf(status)["artifact"]["extra"] = 1;
                                                      fhirOf(status)["retry"] = "bad";
                                                  },
                                                  kArtifact},
                                           Change{"RetryBeforeStateInvariant",
                                                  [](Json &status) {
                                                      // A ready channel allows neither a retry nor a
                                                      // reason, which alone would give the status message.
                                                      // The empty job id is found earlier, while the retry
                                                      // is parsed.
                                                      fhirOf(status)["retry"] = {{"failedJobId", ""}};
                                                      fhirOf(status)["reasonCode"] =
                                                          "CANONICAL_EXCHANGE_UNAVAILABLE";
                                                  },
                                                  kRecovery}),
                         changeName);

TEST(ExchangeStatus, AnUnsignedNoteHasNoExchange)
{
    for (const char *status : {"draft", "preliminary", "in-progress"}) {
        // Status and snapshot are made from the same workspace, so the echo matches and the
        // unsigned state is the only cause of the refusal.
        const auto workspace = exportWorkspaceJson(status);
        EXPECT_EQ(refusalOf([&] {
                      CanonicalNoteExchange::fromJson(exchangeStatusJson(workspace), snapshotOf(workspace));
                  }),
                  kResponse)
            << status;
    }
}

class ExchangeRetryRefusal : public ::testing::TestWithParam<Change> {};

TEST_P(ExchangeRetryRefusal, RefusesAnythingButAQueuedRetryOfTheFormat)
{
    // The valid base is a receipt for FHIR, read for that same format below.
    Json receipt = exchangeRetryJson("fhir");
    GetParam().change(receipt);
    EXPECT_EQ(refusalOf([&] {
                  const auto read = CanonicalExchangeRetryReceipt::fromJson(receipt, signedSnapshot(),
                                                                            CanonicalExportFormat::fhir);
                  // Runs only when the reading did not throw, so it applies to the accepted cases.
                  EXPECT_EQ(read.toString(), QStringLiteral("CanonicalExchangeRetryReceipt"));
              }),
              GetParam().message);
}

// The retry must really be queued: false is refused, and so is the number 1, since only a JSON
// boolean counts. The replayed flag may be true or false but has to be present as a boolean. The
// kind must be the requested format, and the workspace the snapshot's version.
INSTANTIATE_TEST_SUITE_P(
    OneRule, ExchangeRetryRefusal,
    ::testing::Values(
        Change{"Valid", [](Json &) {}, "accepted"},
        Change{"Replayed", [](Json &receipt) { receipt["replayed"] = true; }, "accepted"},
        Change{"NotQueued", [](Json &receipt) { receipt["queued"] = false; }, kRecovery},
        Change{"QueuedAsNumber", [](Json &receipt) { receipt["queued"] = 1; }, kRecovery},
        Change{"KindOfTheOtherFormat", [](Json &receipt) { receipt["kind"] = "ccda"; }, kRecovery},
        Change{"ReplayedMissing", [](Json &receipt) { receipt.erase("replayed"); }, kRecovery},
        Change{"ReplayedAsText", [](Json &receipt) { receipt["replayed"] = "false"; }, kRecovery},
        Change{"ExtraKey", [](Json &receipt) { receipt["jobId"] = "job_1"; }, kRecovery},
        Change{"OtherSchema",
               [](Json &receipt) { receipt["schemaVersion"] = "canonical-note-exchange-status-v1"; },
               kRecovery},
        Change{"WorkspaceOfAnotherVersion", [](Json &receipt) { receipt["workspace"]["noteVersion"] = 3; },
               kRecovery}),
    changeName);

TEST(ExchangeRetry, NeedsASignedNoteAndAnExchangeFormat)
{
    const Json receipt = exchangeRetryJson("ccda");
    EXPECT_EQ(refusalOf([&] {
                  CanonicalExchangeRetryReceipt::fromJson(receipt, signedSnapshot(),
                                                          CanonicalExportFormat::ccda);
              }),
              "accepted");
    // The same receipt was accepted for C-CDA just before, so asking for PDF is what makes it
    // fail.
    EXPECT_EQ(refusalOf([&] {
                  CanonicalExchangeRetryReceipt::fromJson(receipt, signedSnapshot(),
                                                          CanonicalExportFormat::pdf);
              }),
              kRecovery);
    // Receipt and snapshot agree on the draft here, which shows that a matching echo does not help
    // a note that is not signed.
    const auto draft = exportWorkspaceJson("draft");
    EXPECT_EQ(refusalOf([&] {
                  CanonicalExchangeRetryReceipt::fromJson(exchangeRetryJson("ccda", draft), snapshotOf(draft),
                                                          CanonicalExportFormat::ccda);
              }),
              kRecovery);
}

} // namespace
} // namespace np
