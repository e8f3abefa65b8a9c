/*
 * Lets tests drive the static recording service with consent, identity, versions, time and store
 * results held in plain members. SetUp points one state object at the in-memory queue, the version
 * source and a set of lambdas, then installs it in the service, and TearDown takes it out again. A
 * test changes members, calls record or its wrapper, and reads the result from the returned
 * reference and the queued documents.
 */
#pragma once

#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/diagnostics_queue_access.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "foundation/manual_clock.h"
#include "platform/app_version_info.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace np::test {

// A diagnostics queue in memory whose store writes succeed unless told otherwise.
class MemoryQueue final : public DiagnosticsQueueAccess {
public:
    std::vector<nlohmann::ordered_json> &documents() override { return queued; }
    std::optional<QString> deliveringEventId() const override { return delivering; }
    void trim() override {}
    QCoro::Task<bool> write() override
    {
        // Counted before the result is given, so a write that reports failure counts as well.
        ++writes;
        co_return writeSucceeds;
    }
    void startFlush() override { ++flushes; }

    std::vector<nlohmann::ordered_json> queued;
    std::optional<QString> delivering;
    bool writeSucceeds = true;
    int writes = 0;
    int flushes = 0;
};

class SetVersion final : public AppVersionInfo {
public:
    QString appName() const override { return QStringLiteral("Nolder Parvex"); }
    QString packageName() const override { return QStringLiteral("nolderparvex"); }
    QString version() const override { return versionText; }
    QString buildNumber() const override { return buildText; }

    QString versionText = QStringLiteral("2.4.0");
    QString buildText = QStringLiteral("57");
};

// Recording into an in-memory queue on the manual clock, initialized, with
// full reporting allowed unless a test says otherwise.
class Recording : public ::testing::Test {
protected:
    using Json = nlohmann::ordered_json;
    using Options = TechnicalDiagnosticsService::RecordOptions;

    void SetUp() override
    {
        clock.makeCurrent();
        state.initialized = true;
        state.queue = &queue;
        state.versionInfo = &version;
        // The lambdas read the fixture's members at each call, so a change made in the middle of a
        // test applies from the next call on.
        state.identityGeneration = [this] { return identityGeneration; };
        state.consent.storeExists = [] { return true; };
        state.consent.reportingAllowed = [this] { return reportingAllowed; };
        state.consent.preAuthSignInChoiceActive = [this] { return preAuthChoice; };
        state.consent.consentAndLegalCoverageSet = [this] { return consentAndCoverage; };
        state.consent.startConsentRefresh = [this] { ++consentRefreshes; };
        TechnicalDiagnosticsService::install(&state);
    }
    // The service was given a pointer to a member of this fixture, so it has to let go before the
    // fixture is destroyed.
    void TearDown() override { TechnicalDiagnosticsService::install(nullptr); }

    std::optional<QString> record(const char *operation, const char *outcome, const char *stage,
                                  Options options = {})
    {
        return runTask(TechnicalDiagnosticsService::record(QString::fromUtf8(operation),
                                                           QString::fromUtf8(outcome),
                                                           QString::fromUtf8(stage), std::move(options)));
    }
    std::optional<QString> recordServerFailure(Options options = {})
    {
        // These two replace what the caller set; the remaining options pass through unchanged.
        options.failure = QStringLiteral("server");
        options.cause = QStringLiteral("server_rejected");
        return record("autosave", "failed", "request", std::move(options));
    }
    // Cause, failure and fingerprint that are accepted together for a failed "app" event at stage
    // "unknown". Tests change one further field to see it refused.
    static Options nativeOptions()
    {
        return {.cause = QStringLiteral("native_access_violation"),
                .failure = QStringLiteral("unexpected"),
                .nativeFingerprint = QStringLiteral("0123456789abcdef")};
    }
    static std::string text(const Json &document, const char *key)
    {
        return document.at(key).get<std::string>();
    }

    ManualClock clock;
    MemoryQueue queue;
    SetVersion version;
    TechnicalDiagnosticsState state;
    // Above zero, so a test can name the generation before it, 3 - 1 = 2, as a stale one.
    qint64 identityGeneration = 3;
    bool reportingAllowed = true;
    bool preAuthChoice = false;
    bool consentAndCoverage = false;
    int consentRefreshes = 0;
};

} // namespace np::test
