/*
 * Prepares and reads the list of open ambient attempts, which joins encounters and operations on
 * the server with captures kept on the device. Setup builds on the gateway fixture, installs a
 * journal held in memory and closes the encounters already present, so a test starts from an empty
 * list. The test then puts open encounters, server operations or local captures in place, and
 * settledAttempts waits for the load and returns the snapshot. described turns that snapshot into
 * short strings that are easy to compare.
 */
#pragma once

#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/device_journal_storage.h"
#include "app/ambient/open_ambient_attempts.h"
#include "tests/ambient/ambient_gateway_fixture.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/memory_secure_store.h"

#include <optional>

namespace np::test {

// The clinician signed in against the contract backend with encounters and
// ambient operations of the test's choosing, and the device journal in memory.
class OpenAttemptsTest : public AmbientGatewayTest {
public:
    void SetUp() override
    {
        AmbientGatewayTest::SetUp();
        // A skip in the base returns only from the base's SetUp, so it has to be checked here
        // before demo is used.
        if (IsSkipped())
            return;
        m_installation.emplace(m_journalStorage);
        // Leaves no encounter open but those a test adds itself.
        demo.encounters->completeAllEncounters();
    }

    void TearDown() override
    {
        // Lets pending work finish while the journal is still installed; the base is torn down
        // last because that work may use it.
        settle();
        m_installation.reset();
        AmbientGatewayTest::TearDown();
    }

    // An operation document as the server writes it, in `status`.
    static Json operationDocument(const QString &operationId, const std::string &status)
    {
        // The defaults describe an operation in its generation stage with no outcome. Fields
        // without a value are sent as null and not left out.
        Json document = {{"contractVersion", "ambient-master-note-operation-v1"},
                         {"operationId", operationId.toStdString()},
                         {"status", status},
                         {"stage", "generation"},
                         {"attempts", 1},
                         {"recoveryRevision", 0},
                         {"errorCode", nullptr},
                         {"reasonCode", nullptr},
                         {"recoveryAction", nullptr},
                         {"supportReference", nullptr},
                         {"noteId", nullptr},
                         {"workspaceRoute", nullptr}};
        // Only a succeeded operation has a note and a route to it, and only one that needs
        // attention has an error code. Another status changes nothing but the status field.
        if (status == "succeeded") {
            document["stage"] = "ready";
            document["noteId"] = "ambient-note-1";
            document["workspaceRoute"] = "/notes/workspace";
        } else if (status == "needs_attention") {
            document["errorCode"] = "AMBIENT_TRANSCRIPTION_FAILED";
        }
        return document;
    }

    // A capture record as the capture controller leaves it in the journal.
    static Json captureRecord()
    {
        // Start and end lie 750250 ms apart while activeCaptureMs is 700250, so 50 s do not count
        // as active. A test can thus tell the two lengths apart.
        return Json::parse(R"({"version":2,"operationId":"op-ambient-000009","recordingId":null,
            "profile":{"id":"progress-note","version":"2026.01.15","display":"Progress note","loincCode":"11506-3"},
            "audio":{"path":"/data/recordings/recording_1767258000000.wav.enc",
                     "startedAt":"2026-01-01T09:00:00.000Z","endedAt":"2026-01-01T09:12:30.250Z",
                     "activeCaptureMs":700250,"deviceInfo":{"platform":"linux","hostName":"ward-3"},
                     "captureCalendar":{"schemaVersion":"capture-calendar-v1","capturedAt":"2026-01-01T09:00:00.000Z",
                                        "calendarDate":"2026-01-01","utcOffsetMinutes":60}}})");
    }

    // Writes the encounter's capture entry under the signed-in clinician.
    void keepCapture(const QString &encounterId, Json record = captureRecord(),
                     const QString &patientId = QStringLiteral("patient-1"))
    {
        // The binding is read at the time of the call, so the clinician must be signed in by then.
        // The guard passed in always agrees, so it never holds back the write.
        const AmbientRecoveryJournal journal(
            encounterId, [] { return true; }, AuthService::clinicalWorkspaceBinding(), patientId);
        runTask(journal.write(QStringLiteral("capture"), QStringLiteral("active"), std::move(record)));
    }

    void putOpenEncounter(const QString &encounterId, const QString &updatedAt)
    {
        // The patient is the same patient-1 that keepCapture uses by default, so both describe one
        // encounter when given the same id.
        demo.encounters->putEncounter(
            EncountersContract::openEncounter(encounterId, QStringLiteral("patient-1"), updatedAt));
    }

    void putOperation(const QString &encounterId, const QString &operationId, const std::string &status)
    {
        ambient->putOperation(encounterId, operationDocument(operationId, status));
    }

    static QString currentPathOf(const QString &encounterId)
    {
        // The path on which the current operation of an encounter is asked for, for tests that
        // look up or fault that request.
        return QStringLiteral("/api/v2/encounters/%1/ambient-operations/current").arg(encounterId);
    }

    std::shared_ptr<OpenAmbientAttemptsNotifier> attempts()
    {
        return container->read(openAmbientAttemptsProvider);
    }

    // The list once its newest load has settled.
    OpenAmbientAttemptsSnapshot settledAttempts()
    {
        const auto notifier = attempts();
        // Waits for the load, then settles and checks again, because follow-up work may have
        // started a newer load in the meantime.
        EXPECT_TRUE(spinUntil([&] { return !notifier->state().isLoading(); }));
        settle();
        EXPECT_FALSE(notifier->state().isLoading());
        // A load that ended without a value comes back as unavailable, so a failure is not
        // mistaken for an empty list.
        return notifier->state().value().value_or(OpenAmbientAttemptsSnapshot::unavailable());
    }

    // Each attempt as "encounter:status", "encounter:local" without an operation.
    static QStringList described(const OpenAmbientAttemptsSnapshot &snapshot)
    {
        QStringList found;
        for (const OpenAmbientAttempt &attempt : snapshot.attempts) {
            // An encounter enc-1 known only from the device journal gives "enc-1:local"; with an
            // operation, the status follows in its wire spelling.
            found << attempt.encounter.id + QLatin1Char(':')
                         + (attempt.operation ? ambientOperationStatusWireText(attempt.operation->status())
                                              : QStringLiteral("local"));
        }
        return found;
    }

    // Declared before the storage built on it, so it is made first and destroyed last. It is
    // public so that tests can reach the stored entries directly.
    MemorySecureStore journalStore;

private:
    DeviceJournalStorage m_journalStorage{journalStore};
    std::optional<DeviceJournalStorage::Installation> m_installation;
};

} // namespace np::test
