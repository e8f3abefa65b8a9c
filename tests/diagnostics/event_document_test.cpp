/*
 * Checks which diagnostic event documents are accepted, which spellings each vocabulary holds, and
 * how a trace or a caught error leads to a fingerprint. The document tests start from one of two
 * valid baselines, change a key or two and pass the result to a validator, so that a refusal
 * points at the change. The fingerprint tests hash the expected location themselves and compare it
 * with what the code picks out of a trace. The throw-site tests spell out this source file's own
 * path, so moving or renaming the file means updating those literals.
 */
#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "foundation/digest.h"
#include "foundation/throw_site.h"

#include <gtest/gtest.h>

#include "foundation/source_location.h"
#include <functional>
#include <stdexcept>
#include <string>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Baseline for an ordinary failure, with exactly 17 keys: one more or one fewer is refused, as
// EighteenthKey and MissingKey show. The values must stay valid together, because the cases below
// replace a key and read a refusal as that key's fault. Numbers must be JSON integers; 1.0 for
// schema or 4.0 for elapsedMs is refused.
Json validDocument()
{
    return Json{{"schema", 1},
                {"reference", "0123456789abcdef0123456789abcdef"},
                {"eventId", "fedcba9876543210fedcba9876543210"},
                {"operation", "autosave"},
                {"stage", "request"},
                {"outcome", "failed"},
                {"failure", "server"},
                {"cause", "server_rejected"},
                {"fingerprint", "0000000000000000"},
                {"elapsedMs", 1200},
                {"retryCount", 2},
                {"recovery", "pending"},
                {"appVersion", "2.4.0"},
                {"buildNumber", "57"},
                {"platform", "windows"},
                {"timestamp", "2026-01-01T09:00:00.000Z"},
                {"occurrences", 1}};
}

// Baseline for a crash cause, which has a stricter form than other causes. Starting from it, stage
// "request", elapsedMs 1 or platform "linux" is each enough for a refusal, although all three
// values are fine in validDocument. The platform is not set here because validDocument already
// gives "windows".
Json nativeDocument()
{
    auto document = validDocument();
    document["operation"] = "app";
    document["stage"] = "unknown";
    document["failure"] = "unexpected";
    document["cause"] = "native_stack_overflow";
    document["fingerprint"] = "0123456789abcdef";
    document["elapsedMs"] = 0;
    document["retryCount"] = 0;
    document["recovery"] = "none";
    return document;
}

// The document is a function rather than a value, so it is built inside the running test and not
// while the suite's parameters are being registered.
struct DocumentCase {
    const char *name;
    std::function<Json()> document;
    bool valid;
};

// Sets one key on a fresh copy of the base; a key the base lacks is added, which is how "note"
// becomes the eighteenth. The lambda captures by value because it runs long after this call has
// returned. The key is captured as a bare pointer, so it must be a string literal or something
// that lives as long.
std::function<Json()> with(const char *key, Json value, std::function<Json()> base = validDocument)
{
    return [=] {
        auto document = base();
        document[key] = value;
        return document;
    };
}

std::function<Json()> without(const char *key)
{
    return [=] {
        auto document = validDocument();
        document.erase(key);
        return document;
    };
}

class EventDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(EventDocument, IsCheckedKeyByKey)
{
    EXPECT_EQ(TechnicalDiagnosticsService::validEvent(GetParam().document()), GetParam().valid);
}

// Limits are tested from both sides where it matters: elapsedMs 86'400'000 passes and 86'400'001
// fails, occurrences 100 passes and 101 fails, a build number of 12 digits passes and one of 13
// fails. The case names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Documents, EventDocument,
    ::testing::Values(
        DocumentCase{"Valid", validDocument, true}, DocumentCase{"ValidNative", nativeDocument, true},
        DocumentCase{"EighteenthKey", with("note", "x"), false},
        DocumentCase{"MissingKey", without("occurrences"), false},
        DocumentCase{"NotAnObject", [] { return Json::array({validDocument()}); }, false},
        DocumentCase{"SchemaTwo", with("schema", 2), false},
        DocumentCase{"SchemaAsText", with("schema", "1"), false},
        DocumentCase{"SchemaAsFloat", with("schema", 1.0), false},
        DocumentCase{"ReferenceUpperCase", with("reference", "0123456789ABCDEF0123456789ABCDEF"), false},
        DocumentCase{"ReferenceOf31Digits", with("reference", "0123456789abcdef0123456789abcde"), false},
        DocumentCase{"EventIdAsNumber", with("eventId", 12), false},
        DocumentCase{"UnknownOperation", with("operation", "upload"), false},
        DocumentCase{"UnknownStage", with("stage", "Start"), false},
        DocumentCase{"UnknownOutcome", with("outcome", "failure"), false},
        DocumentCase{"UnknownFailure", with("failure", "network"), false},
        DocumentCase{"UnknownCause", with("cause", "native_abort"), false},
        DocumentCase{"UnknownRecovery", with("recovery", "retry"), false},
        DocumentCase{"FingerprintOf15Digits", with("fingerprint", "000000000000000"), false},
        DocumentCase{"FingerprintUpperCase", with("fingerprint", "ABCDEF0123456789"), false},
        DocumentCase{"OtherPlatformAccepted", with("platform", "linux"), true},
        DocumentCase{"PlatformCapitalised", with("platform", "Windows"), false},
        DocumentCase{"VersionUnknown", with("appVersion", "unknown"), true},
        DocumentCase{"VersionOfTwoParts", with("appVersion", "2.4"), false},
        DocumentCase{"VersionWithFiveDigits", with("appVersion", "12345.0.1"), false},
        DocumentCase{"BuildOf12Digits", with("buildNumber", "123456789012"), true},
        DocumentCase{"BuildOf13Digits", with("buildNumber", "1234567890123"), false},
        DocumentCase{"BuildUnknownCapitalised", with("buildNumber", "Unknown"), false},
        DocumentCase{"ElapsedAtMaximum", with("elapsedMs", 86'400'000), true},
        DocumentCase{"ElapsedPastMaximum", with("elapsedMs", 86'400'001), false},
        DocumentCase{"ElapsedNegative", with("elapsedMs", -1), false},
        DocumentCase{"ElapsedAsFloat", with("elapsedMs", 4.0), false},
        DocumentCase{"RetriesPastMaximum", with("retryCount", 21), false},
        DocumentCase{"OccurrencesZero", with("occurrences", 0), false},
        DocumentCase{"OccurrencesAtMaximum", with("occurrences", 100), true},
        DocumentCase{"OccurrencesPastMaximum", with("occurrences", 101), false},
        DocumentCase{"SucceededWithFailure", with("outcome", "succeeded"), false},
        DocumentCase{"SucceededWithoutFailure",
                     [] {
                         // Two keys have to change together here. With outcome "succeeded" the
                         // baseline's failure "server" is refused, as SucceededWithFailure shows,
                         // so failure must become "none" as well.
                         auto document = validDocument();
                         document["outcome"] = "succeeded";
                         document["failure"] = "none";
                         return document;
                     },
                     true},
        DocumentCase{"NativeOutsideNativeForm", with("stage", "request", nativeDocument), false},
        DocumentCase{"NativeWithElapsedTime", with("elapsedMs", 1, nativeDocument), false},
        DocumentCase{"NativeOnOtherPlatform", with("platform", "linux", nativeDocument), false},
        DocumentCase{"TimestampWithoutMillis", with("timestamp", "2026-01-01T09:00:00Z"), false},
        DocumentCase{"TimestampWithOffset", with("timestamp", "2026-01-01T09:00:00.000+00:00"), false},
        DocumentCase{"TimestampImpossibleDate", with("timestamp", "2026-02-30T09:00:00.000Z"), false},
        DocumentCase{"TimestampWithMicros", with("timestamp", "2026-01-01T09:00:00.000000Z"), false}),
    [](const auto &info) { return std::string(info.param.name); });

// The wire spellings, written out here rather than taken from the code, so a
// misspelt value in the vocabularies shows up as a refused document.
TEST(EventVocabulary, AcceptsEveryWireValue)
{
    // "succeeded" is absent from the outcomes because each value is tried alone in validDocument,
    // whose failure "server" rules it out; the SucceededWithoutFailure case covers it. The native
    // causes are absent for a similar reason and get their own loop.
    const std::vector<std::pair<const char *, std::vector<const char *>>> fields{
        {"operation",
         {"app", "diagnostic_self_test", "sign_in", "recording_upload", "ambient_generation",
          "transient_generation", "autosave", "sign", "reopen", "export", "update"}},
        {"stage",
         {"start", "pause", "resume", "request", "server_processing", "polling", "local_save", "complete",
          "delivery", "unknown"}},
        {"outcome", {"started", "failed", "recovered", "stalled", "cancelled"}},
        {"failure", {"none", "unexpected", "transport", "server", "timeout", "invalid_response", "unknown"}},
        {"cause",
         {"unhandled_toolkit", "unhandled_platform", "unhandled_zone", "handled_error",
          "server_processing_prolonged", "transport_unavailable", "server_rejected", "invalid_ack",
          "updater_error", "none"}},
        {"recovery", {"none", "pending", "automatic", "manual"}},
        {"platform", {"windows", "macos", "linux", "android", "ios", "other"}},
    };
    for (const auto &[key, values] : fields) {
        for (const char *value : values) {
            // A new document for each value keeps the tried values from piling up, so each one is
            // judged against the plain baseline.
            auto document = validDocument();
            document[key] = value;
            EXPECT_TRUE(DiagnosticEvent::validEvent(document)) << key << " " << value;
        }
    }
    // These causes need nativeDocument as their base, since the request stage and elapsed time of
    // validDocument would get them refused whatever their spelling.
    for (const char *cause : {"native_access_violation", "native_stack_overflow", "native_fail_fast",
                              "native_illegal_instruction", "native_divide_by_zero", "native_other"}) {
        auto document = nativeDocument();
        document["cause"] = cause;
        EXPECT_TRUE(DiagnosticEvent::validEvent(document)) << cause;
    }
}

// Expected fingerprint: the first 16 hex digits, that is 8 bytes, of the SHA-256 of the location
// text, including its colon and line.
QString fingerprintOf(const char *location)
{
    return sha256Hex(QByteArray(location)).left(16);
}

TEST(EventFingerprint, TakesTheFirstOwnSourceLocation)
{
    const QString zero = QStringLiteral("0000000000000000");
    struct Case {
        const char *name;
        std::optional<QString> trace;
        QString expected;
    };
    // Only the start of a trace is searched. "app/a.cpp:1" has 11 characters, so after 4090 spaces
    // it ends at character 4101 and is not found, while after 4085 spaces it ends at 4096 and is.
    const QString padding(4090, u' ');
    // A location counts only when its path starts at one of the program's own folders:
    // "/usr/include/app/vector.h:3" contains "app/vector.h:3" but still gives zeros. A line of
    // seven digits is refused outright and not cut to a shorter one. Finding nothing gives sixteen
    // zeros, the same as having no trace.
    const std::vector<Case> cases{
        {"NoTrace", std::nullopt, zero},
        {"OwnLocation", QStringLiteral("app/notes/note_service.cpp:120"),
         fingerprintOf("app/notes/note_service.cpp:120")},
        {"FirstOfSeveral",
         QStringLiteral("#0 in /usr/lib/libQt6Core.so\n#1 foundation/spawn.cpp:42\n#2 app/x.cpp:1"),
         fingerprintOf("foundation/spawn.cpp:42")},
        {"QmlFile", QStringLiteral("at app/signin/LoginScreen.qml:17"),
         fingerprintOf("app/signin/LoginScreen.qml:17")},
        {"AbsoluteSystemPath", QStringLiteral("/usr/include/app/vector.h:3"), zero},
        {"NotASourceFile", QStringLiteral("app/notes/readme.txt:3"), zero},
        {"LineOfSevenDigits", QStringLiteral("app/notes/note_service.cpp:1234567"), zero},
        {"NoOwnLocation", QStringLiteral("std::runtime_error"), zero},
        {"PastTheSearchedStart", padding + QStringLiteral("app/a.cpp:1"), zero},
        {"EndsAtTheSearchedStart", QString(4085, u' ') + QStringLiteral("app/a.cpp:1"),
         fingerprintOf("app/a.cpp:1")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DiagnosticEvent::fingerprintOfTrace(c.trace), c.expected) << c.name;
}

// The path must come out without the build machine's folders, or the same throw site would give
// different fingerprints on different machines.
TEST(EventFingerprint, ThrowSiteIsRelativeToTheSourceRoot)
{
    const auto here = np::SourceLocation::current();
    const QString trace = DiagnosticEvent::traceOf(here);
    EXPECT_EQ(trace, QStringLiteral("tests/diagnostics/event_document_test.cpp:%1").arg(here.line()));
}

// The location is a default argument so that it is evaluated where the error is constructed. Taken
// inside the constructor, it would name this class for each throw.
class SitedError : public std::runtime_error, public ThrowSite {
public:
    explicit SitedError(np::SourceLocation site = np::SourceLocation::current())
        : std::runtime_error("sited")
        , ThrowSite(site)
    {
    }
};

TEST(EventFingerprint, CaughtErrorsGiveTheirThrowSiteOnly)
{
    std::exception_ptr sited;
    int line = 0;
    try {
        // Must stay directly above the throw: the + 1 stands for the very next line, and anything
        // put between them breaks the expected location.
        line = __LINE__ + 1;
        throw SitedError();
    } catch (...) {
        sited = std::current_exception();
    }
    EXPECT_EQ(DiagnosticEvent::traceOfError(sited),
              QStringLiteral("tests/diagnostics/event_document_test.cpp:%1").arg(line));
    // An error without a ThrowSite gives no trace at all, and its message "plain" is not used in
    // place of one. A null exception pointer is accepted and gives the same result.
    EXPECT_EQ(DiagnosticEvent::traceOfError(std::make_exception_ptr(std::runtime_error("plain"))),
              std::nullopt);
    EXPECT_EQ(DiagnosticEvent::traceOfError(nullptr), std::nullopt);
}

} // namespace
} // namespace np
