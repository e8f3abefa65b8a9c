#pragma once

#include "app/signin/patient_registration_continuation_store.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace np {

class AuthStateNotifier;
class CognitoAuthService;
class CognitoPollingController;
class EulaService;
class IdentityRegistry;
class LoginViewModel;
class ProviderContainer;
class SignInDiagnostics;
class Timer;
struct PlatformServices;

// The sign-in screen's state, shared by the screen and by the work it starts
// (hosted flows, their polling, the patient registration flow). Work that
// outlives the screen keeps this alive and touches the screen only while it
// is still there (`mounted`).
struct LoginScreenState {
    QPointer<LoginViewModel> owner;

    // Taken from the state container when the screen attaches, so work that
    // outlives the screen never reaches into a container that may be gone.
    std::shared_ptr<IdentityRegistry> identity;
    std::shared_ptr<AuthStateNotifier> authState;
    std::shared_ptr<SignInDiagnostics> diagnostics;
    std::shared_ptr<CognitoPollingController> polling;
    std::shared_ptr<PatientRegistrationContinuationStore> continuations;
    std::shared_ptr<PlatformServices> platform;
    // The screen's own sign-in service object; the pending hosted session it
    // registers lives on the application's core, which every object shares.
    std::shared_ptr<CognitoAuthService> auth;
    // Made on first use, on a pinned client of its own.
    std::shared_ptr<EulaService> eula;
    // Read only while the screen is there; the container outlives it.
    ProviderContainer *container = nullptr;

    bool busy = false;
    std::optional<QString> errorText;
    std::optional<QString> statusText;
    QString versionLabel = QStringLiteral("Version loading...");
    std::unique_ptr<Timer> pollTimer;
    bool pollInFlight = false;
    std::optional<QString> polledSession;
    qint64 flowGeneration = 0;
    std::optional<qint64> dialogFlow;
    bool dialogForSignUp = false;
    // Set when the flow's dialog shows the address the browser did not open.
    std::optional<QString> dialogAddress;
    bool registrationRunning = false;
    bool switchConfirmOpen = false;
    int secondsElapsed = 0;
    int lastPollSecond = 0;
    std::optional<PatientRegistrationContinuation> pendingRegistration;
    bool savingChoice = false;
    bool ownChoice = false;
    std::optional<QString> choiceMessage;

    // The screen's sign-in service; throws when the screen was never attached.
    std::shared_ptr<CognitoAuthService> authService() const;
    std::shared_ptr<EulaService> eulaService();

    bool mounted() const { return !owner.isNull(); }
    void notify() const;
    void record(const QVariantMap &fields) const;

    bool reportingActive() const;
    // Asks for the limited reporting choice; true when it now holds.
    bool applyReportingChoice(bool enabled) const;
    // Asks for it and ends the saving, saying so when it did not take effect.
    void settleReportingChoice(bool enabled);
    void clearLimitedSignInChoice();

    void stopPollingController() const;
    bool isCurrentHostedUiFlow(qint64 generation, const QString &session) const;
    // The app still waits for the browser in this flow generation.
    bool isWaitingOnFlow(qint64 generation) const;
    bool stopSessionPolling(const std::optional<QString> &expectedSessionId = std::nullopt,
                            std::optional<qint64> expectedFlowGeneration = std::nullopt);
    bool pauseSessionPolling(qint64 generation, const QString &session);
    void dismissHostedUiDialog(qint64 generation);
    void finishHostedUiFailure(qint64 generation, const QString &message, const QString &session);
};

using LoginScreenStatePtr = std::shared_ptr<LoginScreenState>;

// The fields of a sign-in event for diagnostics.
QVariantMap signInEventFields(const QString &outcome, const QString &stage, const QString &failure = {},
                              const QString &cause = {});

} // namespace np
