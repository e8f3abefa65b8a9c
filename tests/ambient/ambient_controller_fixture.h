#pragma once

#include "app/ambient/ambient_capture_controller.h"
#include "app/ambient/ambient_capture_device.h"
#include "app/ambient/ambient_capture_failure.h"
#include "app/ambient/ambient_capture_files.h"
#include "app/ambient/ambient_encounter_controller.h"
#include "app/ambient/ambient_operation_controller.h"
#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/device_journal_storage.h"
#include "app/ambient/recording_storage_service.h"
#include "app/ambient/recording_vault.h"
#include "foundation/clock.h"
#include "tests/ambient/ambient_gateway_fixture.h"
#include "tests/support/memory_secure_store.h"

#include <QDir>
#include <QFile>

#include <deque>

namespace np::test {

// The encounter's real gateway for everything but the recording upload,
// which the test scripts: each call takes the next scripted failure, or
// answers with a recording id; a held upload waits until released. With
// `realUploads` set, uploads go to the real gateway instead.
class ScriptedUploadGateway final : public AmbientOperationGateway {
public:
    explicit ScriptedUploadGateway(std::shared_ptr<AmbientOperationGateway> inner)
        : m_inner(std::move(inner))
    {
    }

    bool isCurrent() const override { return m_inner->isCurrent(); }
    QCoro::Task<void> verifyEncounter(QString patientId) override
    {
        return m_inner->verifyEncounter(std::move(patientId));
    }
    QCoro::Task<QList<CanonicalNoteProfile>> profiles() override { return m_inner->profiles(); }
    QCoro::Task<std::optional<AmbientNoteOperation>> current() override { return m_inner->current(); }
    QCoro::Task<AmbientNoteOperation> start(AmbientGenerationRequest request) override
    {
        return m_inner->start(std::move(request));
    }
    QCoro::Task<AmbientNoteOperation> read(QString operationId) override
    {
        return m_inner->read(std::move(operationId));
    }
    QCoro::Task<AmbientNoteOperation> retry(AmbientRecoveryRequest request) override
    {
        return m_inner->retry(std::move(request));
    }
    QCoro::Task<QString> uploadRecording(AmbientRecordedAudio audio, QString patientId) override
    {
        uploaded.push_back(audio.file());
        uploadPatients << patientId;
        if (realUploads) {
            const auto inner = m_inner;
            auto uploading = inner->uploadRecording(std::move(audio), std::move(patientId));
            const QString id = co_await std::move(uploading);
            co_return id;
        }
        while (held)
            co_await TimerFactory::current().sleep(std::chrono::milliseconds(10));
        if (!failures.empty()) {
            const std::exception_ptr failure = failures.front();
            failures.pop_front();
            std::rethrow_exception(failure);
        }
        co_return recordingId;
    }
    void close() override { m_inner->close(); }

    std::deque<std::exception_ptr> failures;
    bool realUploads = false;
    bool held = false;
    QString recordingId = QStringLiteral("rec-000000000001");
    QStringList uploaded;
    QStringList uploadPatients;

private:
    std::shared_ptr<AmbientOperationGateway> m_inner;
};

// A microphone that records nothing: the start observes the clock, the
// finish leaves a small file named as a protected recording in the
// encounter's folder. A start may be refused, as a busy microphone would.
class StubCaptureDevice final : public AmbientCaptureDevice {
public:
    explicit StubCaptureDevice(QString directory)
        : m_directory(std::move(directory))
    {
    }

    QCoro::Task<CaptureCalendar> start() override
    {
        if (refuseStart)
            throw AmbientCaptureFailure();
        co_return CaptureCalendar::observed(Clock::current().now().toLocalTime());
    }
    QCoro::Task<bool> pause() override { co_return true; }
    QCoro::Task<bool> resume() override { co_return true; }
    QCoro::Task<QString> finish() override
    {
        QDir().mkpath(m_directory);
        const QString file =
            m_directory
            + QStringLiteral("/recording_%1.wav.enc").arg(Clock::current().now().toMSecsSinceEpoch());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write("sealed audio") < 0)
            throw AmbientCaptureFailure();
        co_return file;
    }
    QCoro::Task<void> close() override { co_return; }
    nlohmann::ordered_json deviceInfo() const override { return nlohmann::ordered_json::object(); }

    bool refuseStart = false;

private:
    QString m_directory;
};

// A signed-in clinician and the contract backend (AmbientGatewayTest),
// the device's journal storage and recordings folder of the test's own, and
// the controllers over the encounter's real gateway with a scripted upload.
class AmbientControllerTest : public AmbientGatewayTest {
public:
    inline static const QString kCaptureKind = QStringLiteral("capture");
    inline static const QString kActive = QStringLiteral("active");

    void SetUp() override
    {
        AmbientGatewayTest::SetUp();
        if (IsSkipped())
            return;
        m_journalStorage = std::make_unique<DeviceJournalStorage>(m_journalStore);
        m_journalInstallation.emplace(*m_journalStorage);
        m_vault = std::make_unique<RecordingVault>(
            m_vaultStore, [this] { return m_dir.filePath(QStringLiteral("recordings")); });
        m_vaultInstallation.emplace(*m_vault);
        binding = published();
        recordingGateway();
    }

    void TearDown() override
    {
        if (encounter)
            encounter->dispose();
        if (operations)
            operations->dispose();
        settle();
        encounter.reset();
        operations.reset();
        m_vaultInstallation.reset();
        m_journalInstallation.reset();
        AmbientGatewayTest::TearDown();
    }

    // A fresh gateway for the encounter, with its journal and files, made as
    // the encounter's route makes it: the upload keeps its receipts in the
    // journal and reads the recording through the owned files.
    void recordingGateway()
    {
        auto made = std::make_shared<std::weak_ptr<SessionAmbientOperationGateway>>();
        const auto isCurrent = [made] {
            const auto inner = made->lock();
            return inner && inner->isCurrent();
        };
        journal =
            std::make_shared<AmbientRecoveryJournal>(kAmbientEncounter, isCurrent, binding, kAmbientPatient);
        files = std::make_shared<AmbientCaptureFiles>(kAmbientEncounter, isCurrent, binding, kAmbientPatient);
        const auto owned = files;
        real = SessionAmbientOperationGateway::create(
            backendClient(), kAmbientEncounter, journal,
            [owned](QString file) { return owned->openForUpload(std::move(file)); });
        *made = real;
        gateways.push_back(real);
        gateway = std::make_shared<ScriptedUploadGateway>(real);
    }

    QString encounterDirectory() const
    {
        return RecordingStorageService::encounterDirectory(
            kAmbientPatient, AmbientCaptureFiles::storageScope(kAmbientEncounter, *binding));
    }

    AmbientOperationController &makeOperations()
    {
        operations = std::make_unique<AmbientOperationController>(app->identity(), gateway);
        QObject::connect(operations.get(), &AmbientOperationController::changed, operations.get(),
                         [this] { processingStates << operations->stateName(); });
        return *operations;
    }

    // Over stub microphones unless `devices` makes the capture devices.
    AmbientEncounterController &makeEncounter(AmbientEncounterController::DeviceFactory devices = {})
    {
        if (!devices) {
            devices = [this]() -> std::shared_ptr<AmbientCaptureDevice> {
                auto device = std::make_shared<StubCaptureDevice>(encounterDirectory());
                device->refuseStart = refuseStarts > 0;
                if (refuseStarts > 0)
                    --refuseStarts;
                return device;
            };
        }
        const auto captureFiles = files;
        auto remover = [this, captureFiles](AmbientRecordedAudio audio) -> QCoro::Task<void> {
            removed << audio.file();
            auto removing = captureFiles->removeAcknowledged(std::move(audio));
            co_await std::move(removing);
        };
        auto discarder = [captureFiles] { return captureFiles->removeEncounterRecordings(); };
        encounter = std::make_unique<AmbientEncounterController>(app->identity(), devices, gateway, journal,
                                                                 kAmbientPatient, remover, discarder);
        QObject::connect(encounter.get(), &AmbientEncounterController::changed, encounter.get(),
                         [this] { encounterStates << encounter->stateName(); });
        return *encounter;
    }

    // Until no controller call is in flight: the backend's own idleness
    // says nothing of a reply still on its way back.
    void idle()
    {
        spinUntil([this] {
            const bool operationIdle = !operations || !operations->isBusy();
            const bool encounterIdle =
                !encounter || (!encounter->isBusy() && !encounter->operationController()->isBusy());
            return operationIdle && encounterIdle;
        });
        settle();
    }

    // Moves the manual clock with every call before and after it finished.
    void step(std::chrono::milliseconds duration)
    {
        idle();
        m_clock.advance(duration);
        idle();
    }

    // Runs a controller step to its end.
    void complete(QCoro::Task<void> task)
    {
        runTask(std::move(task));
        idle();
    }

    // A recording file in the encounter's folder, as a finished capture leaves
    // it: `content` as it is, or by default a few bytes standing for one.
    QString keptFile(const QString &digits = QStringLiteral("1767258000000"),
                     const QByteArray &content = QByteArrayLiteral("sealed audio"))
    {
        QDir().mkpath(encounterDirectory());
        const QString file =
            encounterDirectory() + QStringLiteral("/recording_") + digits + QStringLiteral(".wav.enc");
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return file;
    }

    static CanonicalNoteProfile progressNote()
    {
        return CanonicalNoteProfile(QStringLiteral("progress-note"), QStringLiteral("2026.01.15"),
                                    QStringLiteral("Progress note"), QStringLiteral("11506-3"));
    }

    // A capture record kept from an earlier attempt.
    AmbientCaptureDraft keptDraft(const QString &operationId,
                                  std::optional<QString> recordingId = std::nullopt,
                                  std::optional<CanonicalNoteProfile> profile = std::nullopt,
                                  std::optional<QString> file = std::nullopt)
    {
        const QDateTime start = Clock::current().now().toUTC().addSecs(-600);
        const AmbientRecordedAudio audio(file ? *file : keptFile(), start, start.addSecs(300), 300'000,
                                         Json::object(), CaptureCalendar::observed(start.toLocalTime()));
        return AmbientCaptureDraft(operationId, profile.value_or(progressNote()), audio,
                                   std::move(recordingId));
    }

    void keep(const AmbientCaptureDraft &draft)
    {
        runTask(journal->write(kCaptureKind, kActive, draft.toJson()));
    }
    std::optional<Json> keptEntry() { return runTask(journal->read(kCaptureKind, kActive)); }

    // An operation the server already holds for the encounter.
    void serverOperation(const QString &operationId)
    {
        const auto [status, body] =
            call("POST", kOperations, Json::parse(generationRequest(operationId).body().toStdString()));
        ASSERT_EQ(status, 202);
    }

    static std::exception_ptr failure(int status, const char *code = "AMBIENT_UPLOAD_UNAVAILABLE")
    {
        return std::make_exception_ptr(CanonicalWorkspaceException(status, QString::fromLatin1(code)));
    }

    int readsOf(const QString &operationId) const
    {
        return int(requestsTo("GET", kOperations + QLatin1Char('/') + operationId).size());
    }

    SecureKeyValueStore &journalStore() { return m_journalStore; }

    ClinicalWorkspaceBindingPtr binding;
    std::shared_ptr<SessionAmbientOperationGateway> real;
    std::shared_ptr<ScriptedUploadGateway> gateway;
    std::shared_ptr<AmbientRecoveryJournal> journal;
    std::shared_ptr<AmbientCaptureFiles> files;
    std::unique_ptr<AmbientOperationController> operations;
    std::unique_ptr<AmbientEncounterController> encounter;
    QStringList processingStates;
    QStringList encounterStates;
    QStringList removed;
    int refuseStarts = 0;

private:
    MemorySecureStore m_journalStore;
    MemorySecureStore m_vaultStore;
    std::unique_ptr<DeviceJournalStorage> m_journalStorage;
    std::optional<DeviceJournalStorage::Installation> m_journalInstallation;
    std::unique_ptr<RecordingVault> m_vault;
    std::optional<RecordingVault::Installation> m_vaultInstallation;
};

} // namespace np::test
