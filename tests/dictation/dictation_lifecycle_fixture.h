#pragma once

// One live dictation end to end on loopback: the controller against the
// dictation contract (REST) and the speech endpoint (the real WebSocket
// transport through its tunnel), the real capture over the stamped tone, and
// every delay on the manual clock.

#include "app/dictation/dictation_api_service.h"
#include "app/dictation/dictation_audio_capture.h"
#include "app/dictation/dictation_audio_source.h"
#include "app/dictation/dictation_lifecycle_controller.h"
#include "app/dictation/dictation_stream_transport.h"
#include "app/dictation/dictation_stream_tunnel.h"
#include "app/net/api_client.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "foundation/manual_clock.h"
#include "platform/qt_microphone_recorder.h"
#include "tests/dictation/stamped_microphone.h"
#include "tests/support/contract_backend.h"
#include "tests/support/dictation_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_contract.h"
#include "tests/support/speech_contract.h"
#include "tests/support/speech_event_frames.h"
#include "tests/support/task_failures.h"
#include "tests/support/test_certificates.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace np::test {

class DictationLifecycleFixture : public ::testing::Test {
protected:
    using Json = nlohmann::ordered_json;
    using Status = DictationLifecycleStatus;

    DictationLifecycleFixture()
    {
        clock.makeCurrent();
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{identity.certificate});
        setDictationStreamTunnelPortForTesting(speech.tunnelPort());
        client = createPinnedHttpClient();
        encounters = installEncountersContract(backend);
        signatures = installSignatureContract(backend);
        dictation = installDictationContract(backend, encounters, signatures);
        transport = std::make_unique<WebSocketDictationStreamTransport>();
        transportSubscription = transport->events().listen([this](const DictationTransportEvent &event) {
            if (event.transcript && !event.transcript->isPartial)
                ++m_finals;
        });
        // Silence unless a test speaks: chunks are held back in the microphone.
        microphone.holding = true;
    }

    ~DictationLifecycleFixture() override
    {
        if (controller) {
            runTask(controller->dispose());
            controller.reset();
        }
        runTask(transport->dispose());
        client->close();
        setDictationStreamTunnelPortForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    std::shared_ptr<DictationApiService> service()
    {
        const QString origin = backend.origin().toString(QUrl::StripTrailingSlash);
        const HttpClientPtr on = client;
        return std::make_shared<DictationApiService>([this, origin, on](DictationRequest request) {
            return counted(request(
                AuthorizedAttempt(ApiClient(origin, on), SecretText(QStringLiteral("contract-token")))));
        });
    }

    // Counts every answer before the caller resumes, so once `answered`
    // moved, what the caller does next (a back-off wait starting) has run.
    QCoro::Task<Json> counted(QCoro::Task<Json> request)
    {
        std::exception_ptr failure;
        Json reply;
        try {
            reply = co_await std::move(request);
        } catch (...) {
            failure = std::current_exception();
        }
        ++answered;
        if (failure)
            std::rethrow_exception(failure);
        co_return reply;
    }

    // Every request the backend received has been answered to the client.
    bool quiet() const { return answered == backend.requests().size(); }

    DictationLifecycleController &
    makeController(const QString &encounterId, const QString &patientId,
                   std::optional<DictationDraftOpenBinding> binding = std::nullopt)
    {
        DictationLifecycleController::Args args;
        args.api = service();
        args.audioFactory =
            [this](DictationAudioCaptureArgs captureArgs) -> std::unique_ptr<DictationCapture> {
            auto made = std::make_unique<DictationAudioCapture>(
                std::move(captureArgs),
                std::make_unique<DesktopRecordDictationAudioSource>(microphone, clock));
            capture = made.get();
            return made;
        };
        args.draftBinding = std::move(binding);
        args.encounterId = encounterId;
        args.patientId = patientId;
        args.transport = transport.get();
        controller = std::make_unique<DictationLifecycleController>(std::move(args));
        stateSubscription =
            controller->states().listen([this](const DictationLifecycleState &state) { seen.append(state); },
                                        [this] { statesClosed = true; });
        return *controller;
    }

    // Starts on an encounter whose server has no dictation draft yet.
    void startCapturing(const QString &encounterId = QStringLiteral("enc-1"),
                        const QString &patientId = QStringLiteral("patient-1"))
    {
        makeController(encounterId, patientId);
        runTask(controller->start());
        ASSERT_EQ(state().status, Status::capturing) << state().errorCode.value_or(QString()).toStdString();
        ASSERT_TRUE(settle([&] { return speech.openSockets() == 1; }));
    }

    const DictationLifecycleState &state() const { return controller->state(); }

    // Handles events until the condition holds (the servers answer on this
    // loop); the deadline only bounds a broken test.
    static bool settle(const std::function<bool()> &condition)
    {
        return SpeechContract::waitUntil(condition);
    }

    // Manual time in steps, each followed by a turn of the loop.
    void pass(std::chrono::milliseconds duration,
              std::chrono::milliseconds step = std::chrono::milliseconds(100))
    {
        for (auto passed = std::chrono::milliseconds(0); passed < duration; passed += step) {
            clock.advance(step);
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }

    // A final result straight from the speech service (times in seconds
    // within the stream window), then the flush delay.
    void sayFinal(const QString &resultId, double start, double end, const QString &text, bool flush = true)
    {
        SpeechResult result;
        result.resultId = resultId;
        result.start = start;
        result.end = end;
        result.transcript = text;
        const qsizetype before = finalsSeen();
        speech.sendResult(result);
        ASSERT_TRUE(settle([&] { return finalsSeen() > before; }));
        if (flush)
            clock.advance(DictationLifecycleController::flushDelay);
    }

    qsizetype finalsSeen() const { return m_finals; }

    void sendException(const std::optional<QByteArray> &type)
    {
        EventStreamHeaders headers{{":message-type", "exception"}, {":content-type", "application/json"}};
        if (type)
            headers.append({QByteArray(":exception-type"), *type});
        speech.sendRaw(encodeEventStreamFrame(headers, R"({"Message":"no"})"));
    }

    std::optional<DictationContract::Session> session(const QString &id) const
    {
        return dictation->session(id);
    }
    std::optional<DictationContract::Session> sessionAt(int index) const
    {
        const QStringList ids = dictation->sessionIds();
        if (index >= ids.size())
            return std::nullopt;
        return dictation->session(ids[index]);
    }
    // The reports of a session, as "event" or "event:safeCode".
    QStringList reportsOf(const QString &sessionId) const
    {
        QStringList reports;
        if (const auto found = dictation->session(sessionId)) {
            for (const Json &event : found->events) {
                QString line = QString::fromStdString(event.at("event").get<std::string>());
                if (event.contains("safeCode"))
                    line +=
                        QLatin1Char(':') + QString::fromStdString(event.at("safeCode").get<std::string>());
                reports.append(line);
            }
        }
        return reports;
    }
    int requestsTo(const QString &suffix) const
    {
        int count = 0;
        for (const ContractRequest &request : backend.requests())
            count += request.path.endsWith(suffix) ? 1 : 0;
        return count;
    }
    bool sawStatus(Status status, const std::optional<QString> &errorCode = std::nullopt) const
    {
        for (const DictationLifecycleState &s : seen) {
            if (s.status == status && (!errorCode || s.errorCode == errorCode))
                return true;
        }
        return false;
    }
    QStringList storedResultIds(const QString &noteId) const
    {
        QStringList ids;
        if (const auto draft = dictation->draft(noteId)) {
            for (const Json &segment : draft->segments)
                ids.append(QString::fromStdString(segment.at("resultId").get<std::string>()));
        }
        return ids;
    }

    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC)};
    // One certificate for both servers: two self-signed ones of the same name
    // would confuse the trust store's lookup by issuer name.
    ServerIdentity identity = TestCertificates::selfSigned();
    ContractBackend backend{ContractBackend::Options{0, identity}};
    SpeechContract speech{identity};
    HttpClientPtr client;
    std::shared_ptr<EncountersContract> encounters;
    std::shared_ptr<SignatureContract> signatures;
    std::shared_ptr<DictationContract> dictation;
    QtMicrophoneRecorder tone{QtMicrophoneRecorder::Input::GeneratedTone, clock, clock};
    StampedMicrophone microphone{tone};
    std::unique_ptr<WebSocketDictationStreamTransport> transport;
    DictationAudioCapture *capture = nullptr;
    std::unique_ptr<DictationLifecycleController> controller;
    DictationLifecycleStates::Subscription stateSubscription;
    QList<DictationLifecycleState> seen;
    bool statesClosed = false;
    DictationTransportEvents::Subscription transportSubscription;
    // Final results the transport delivered (to this listener first, then at
    // once to the controller's).
    qsizetype m_finals = 0;
    qsizetype answered = 0;
};

} // namespace np::test
