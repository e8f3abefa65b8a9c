/*
 * Sets up what an ambient capture needs, so that a test can drive a controller from start to saved
 * recording. Real parts do the work, such as the capture device, the vault and the key store,
 * while a wrapper device, a refusing microphone and a scripted save step let a test bring about
 * failures. Work that waits on Qt events or on the manual clock goes on when the test turns them,
 * so a test starts a task and then waits through until(), completes() or startRecording().
 * Controllers are destroyed first, while the services around them are still installed.
 */
#pragma once

#include "app/ambient/ambient_capture_controller.h"
#include "app/ambient/ambient_capture_device.h"
#include "app/ambient/native_ambient_capture_device.h"
#include "app/ambient/recording_platform.h"
#include "app/ambient/recording_vault.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "app/identity/identity_registry.h"
#include "foundation/manual_clock.h"
#include "platform/device_information.h"
#include "platform/keychain_secure_store.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/qt_microphone_recorder.h"
#include "platform/secret_service_probe.h"
#include "tests/diagnostics/recording_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace np::test {

using namespace std::chrono_literals;

// A capture device that passes everything to a real one, except what a test
// scripts: a refusal the real recorder cannot produce, a finish that takes
// time on the manual clock. It counts the calls that reach it.
class ScriptedCaptureDevice final : public AmbientCaptureDevice {
public:
    explicit ScriptedCaptureDevice(std::shared_ptr<AmbientCaptureDevice> inner)
        : m_inner(std::move(inner))
    {
    }

    QCoro::Task<CaptureCalendar> start() override
    {
        ++starts;
        auto started = m_inner->start();
        const CaptureCalendar calendar = co_await std::move(started);
        co_return calendar;
    }
    QCoro::Task<bool> pause() override
    {
        ++pauses;
        // A scripted refusal does not reach the inner device, which therefore carries on as it
        // was.
        if (refusePause)
            co_return false;
        auto paused = m_inner->pause();
        co_return co_await std::move(paused);
    }
    QCoro::Task<bool> resume() override
    {
        ++resumes;
        if (refuseResume)
            co_return false;
        auto resumed = m_inner->resume();
        co_return co_await std::move(resumed);
    }
    QCoro::Task<QString> finish() override
    {
        ++finishes;
        // The delay comes before the inner finish, so the inner device has not yet been told to
        // stop while a test acts in between. The sleep runs on the manual clock; with the default
        // of 0 there is no wait.
        if (finishTakes > 0ms)
            co_await TimerFactory::current().sleep(finishTakes);
        auto finished = m_inner->finish();
        const QString file = co_await std::move(finished);
        co_return file;
    }
    QCoro::Task<void> close() override
    {
        ++closes;
        auto closing = m_inner->close();
        co_await std::move(closing);
    }
    nlohmann::ordered_json deviceInfo() const override { return m_inner->deviceInfo(); }

    // These are read on each call, so a test may change them between calls, for example to refuse
    // one pause and allow the next.
    bool refusePause = false;
    bool refuseResume = false;
    std::chrono::milliseconds finishTakes{0};
    int starts = 0, pauses = 0, resumes = 0, finishes = 0, closes = 0;

private:
    std::shared_ptr<AmbientCaptureDevice> m_inner;
};

// A microphone the machine refuses.
class RefusedMicrophone final : public MicrophoneRecorder {
public:
    MicrophonePermission permissionStatus() const override { return MicrophonePermission::Denied; }
    MicrophonePermission requestPermission() override
    {
        ++requests;
        return MicrophonePermission::Denied;
    }
    // Permission is denied above, so code that still asks for a recorder gets an exception.
    std::unique_ptr<AudioRecorder> createRecorder() override { throw std::logic_error("not permitted"); }
    std::unique_ptr<PcmStream> createPcmStream() override { throw std::logic_error("not permitted"); }
    int requests = 0;
};

// One clinician signed in, recording with the generated tone into real files
// under a folder of the test's own, the device key in the real Secret Service,
// troubleshooting reports into a queue in memory, all on the manual clock.
class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The check comes before any setup, because the key store needs the real Secret Service.
        // GTEST_SKIP returns from SetUp here, so nothing below has run when TearDown is called.
        if (const QString reason = secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        clock.makeCurrent();
        identity.setTokens(QStringLiteral("token-1"), QStringLiteral("id"), QStringLiteral("refresh"));
        identity.setUserId(QStringLiteral("user-1"));
        identity.setSessionBinding(QStringLiteral("hcp"), 1, QStringLiteral("session-1"));
        binding = identity.clinicalWorkspaceBinding();
        ASSERT_TRUE(binding && binding->isClinical());

        // The epoch the reports were asked for stays in force even after a
        // sign-out here, so a report the controller should not make shows.
        const qint64 generation = identity.identityGeneration();
        diagnostics.initialized = true;
        diagnostics.queue = &queue;
        diagnostics.versionInfo = &version;
        diagnostics.identityGeneration = [generation] { return generation; };
        diagnostics.consent.storeExists = [] { return true; };
        diagnostics.consent.reportingAllowed = [] { return true; };
        diagnostics.consent.preAuthSignInChoiceActive = [] { return false; };
        diagnostics.consent.consentAndLegalCoverageSet = [] { return true; };
        diagnostics.consent.startConsentRefresh = [] {};
        TechnicalDiagnosticsService::install(&diagnostics);
        // The key store's name is the same for the whole process, so a key left by one test would
        // still be there for the next.
        runTask(keyStore.remove(QString::fromLatin1(RecordingVault::KeyEntry)));
    }

    void TearDown() override
    {
        if (IsSkipped())
            return;
        // Controllers go first, and settle() lets work they leave queued run while diagnostics are
        // still installed. Only then is the service detached from this fixture's state, which is
        // about to be destroyed.
        controllers.clear();
        settle();
        TechnicalDiagnosticsService::install(nullptr);
        runTask(keyStore.remove(QString::fromLatin1(RecordingVault::KeyEntry)));
    }

    std::shared_ptr<NativeAmbientCaptureDevice> nativeDevice()
    {
        return std::make_shared<NativeAmbientCaptureDevice>(QStringLiteral("encounter-1"), binding,
                                                            QStringLiteral("patient-1"));
    }

    std::shared_ptr<ScriptedCaptureDevice> scriptedDevice()
    {
        return std::make_shared<ScriptedCaptureDevice>(nativeDevice());
    }

    // The encounter stays current while the clinician who opened it is signed in.
    AmbientCaptureController &controllerOn(std::shared_ptr<AmbientCaptureDevice> device)
    {
        // Looks up the sign-in at each call and compares owners, not pointers. A null binding or
        // another owner gives false.
        auto stillCurrent = [this] {
            const ClinicalWorkspaceBindingPtr now = identity.clinicalWorkspaceBinding();
            return now != nullptr && now->sameOwner(binding.get());
        };
        auto save = [this](AmbientRecordedAudio audio) -> QCoro::Task<void> {
            // The audio is stored before the hook and the failure, so saved also holds attempts
            // that then fail. saveFails is read after duringSave, so the hook can still set it.
            saved.push_back(audio);
            if (duringSave)
                duringSave();
            if (saveFails)
                throw std::runtime_error("journal unavailable");
            co_return;
        };
        // The vector holds pointers, so a reference returned here stays valid when a later call
        // makes the vector grow. It ends when TearDown clears the vector.
        controllers.push_back(
            std::make_unique<AmbientCaptureController>(identity, std::move(device), stillCurrent, save));
        return *controllers.back();
    }

    // Lets queued work, files and the Secret Service run, moving the manual
    // clock by `step` between turns, until `done` holds (or 20 s of real time).
    bool until(const std::function<bool()> &done, std::chrono::milliseconds step = 0ms)
    {
        // The limit is measured in real time, because files and the Secret Service work in real
        // time and the manual clock may be standing still.
        QElapsedTimer real;
        real.start();
        while (!done()) {
            if (real.elapsed() > 20000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            clock.advance(step);
        }
        return true;
    }

    bool completes(QCoro::Task<void> &task, std::chrono::milliseconds step = 0ms)
    {
        // Ready means finished, by success or by exception, so a true result does not show that
        // the task succeeded.
        return until([&task] { return task.isReady(); }, step);
    }

    void settle()
    {
        // A fixed number of turns with no condition, which suits checks that something did not
        // happen. The clock does not move forward, so sleeps that still have time left stay
        // pending.
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(0ms);
        }
    }

    // Starts and waits for the recording to run (the recorder's start settles
    // for half a second on the clock).
    void startRecording(AmbientCaptureController &controller)
    {
        // Steps of 100 ms cover the half second in about five turns. An ASSERT that fails here
        // leaves only this function, and the calling test goes on.
        auto starting = controller.start();
        ASSERT_TRUE(completes(starting, 100ms));
        ASSERT_EQ(controller.state(), AmbientCaptureState::recording);
    }

    QStringList filesUnder(const QString &root) const
    {
        QStringList files;
        QDir dir(root);
        // Walks folders recursively but returns bare file names, so equal names in different
        // folders look alike. Empty or missing folders add nothing, and hidden files are not
        // listed.
        for (const QString &entry : dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString path = dir.filePath(entry);
            if (QFileInfo(path).isDir())
                files << filesUnder(path);
            else
                files << QFileInfo(path).fileName();
        }
        return files;
    }
    QStringList recordingFiles() const { return filesUnder(vault.recordingsRoot()); }

    std::vector<std::string> reportedStages() const
    {
        std::vector<std::string> stages;
        for (const auto &event : queue.queued)
            stages.push_back(event.at("stage").get<std::string>());
        return stages;
    }

    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(14, 0), Qt::UTC)};
    QTemporaryDir root;
    IdentityRegistry identity;
    IdentityRegistry::Installation identityInstallation{identity};
    ClinicalWorkspaceBindingPtr binding;

    // The process id in the name keeps test processes that run at the same time out of each
    // other's entries.
    KeychainSecureStore keyStore{
        QStringLiteral("NolderParvex.test.capture.%1").arg(QCoreApplication::applicationPid()),
        std::make_unique<QtKeychainJobRunner>(), std::make_unique<DBusSecretServiceProbe>()};
    RecordingVault vault{keyStore, [this] { return root.filePath(QStringLiteral("recordings")); }};
    RecordingVault::Installation vaultInstallation{vault};

    QtMicrophoneRecorder tone{QtMicrophoneRecorder::Input::GeneratedTone};
    SystemDeviceInformation machine;
    SetVersion version;
    RecordingPlatform platform{tone, &machine, &version};
    RecordingPlatform::Installation platformInstallation{platform};

    MemoryQueue queue;
    TechnicalDiagnosticsState diagnostics;

    std::vector<AmbientRecordedAudio> saved;
    bool saveFails = false;
    std::function<void()> duringSave;
    std::vector<std::unique_ptr<AmbientCaptureController>> controllers;
};

} // namespace np::test
