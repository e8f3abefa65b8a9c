#pragma once

#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/signin/patient_registration_continuation_store.h"
#include "app/ui/landing.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class AuthStateNotifier;
class CognitoAuthService;
class CognitoPollingController;
class AuthorizedClient;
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
    std::shared_ptr<AuthorizedClient> api;
    // The screen's own sign-in service object; the pending hosted session it
    // registers lives on the application's core, which every object shares.
    std::shared_ptr<CognitoAuthService> auth;
    // Made on first use, on the session's authorised client.
    std::shared_ptr<EulaService> eula;
    // Read only while the screen is there; the container outlives it.
    ProviderContainer *container = nullptr;
    // How the screen carries out what its flows decide: where a completed
    // sign-in lands or what the snack bar says, and a registration step
    // shown over it (its answer; empty when it could not be shown). Set by
    // the view-model; they act on the application's navigator even once the
    // screen is gone, as a sign-in that completed must still land.
    std::function<void(const Landing &)> land;
    std::function<QCoro::Task<QVariant>(QUrl page, QVariantMap properties)> showStep;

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
    // A sign-in event, recorded without waiting for it.
    void record(const QString &outcome, const QString &stage, DiagnosticRecordOptions options = {}) const;

    // The limited pre-sign-in reporting as diagnostics has it now.
    bool preAuthSignInChoiceAvailable() const;
    bool preAuthSignInChoiceActive() const;
    // Turns the choice off without waiting; the screen is going.
    void dropLimitedSignInChoice() const;

    void stopPollingController() const;
    bool isCurrentHostedUiFlow(qint64 generation, const QString &session) const;
    // The app still waits for the browser in this flow generation.
    bool isWaitingOnFlow(qint64 generation) const;
    bool stopSessionPolling(const std::optional<QString> &expectedSessionId = std::nullopt,
                            std::optional<qint64> expectedFlowGeneration = std::nullopt);
    bool pauseSessionPolling(qint64 generation, const QString &session);
    void dismissHostedUiDialog(qint64 generation);
    // Ends the flow as the failure below does, without an error text: the
    // one who ended the sign-in has said what happened.
    void endHostedUiFlow(qint64 generation, const QString &session);
    void finishHostedUiFailure(qint64 generation, const QString &message, const QString &session);

private:
    void finishFlow(qint64 generation, const QString &session, const std::optional<QString> &message);
};

using LoginScreenStatePtr = std::shared_ptr<LoginScreenState>;

// Saves the user's limited reporting choice, one at a time; a choice that did
// not take effect says so under the switch.
QCoro::Task<void> setLimitedSignInChoice(LoginScreenStatePtr state, bool enabled);
// Turns the limited reporting choice off before a flow ends or the user
// switches; says so under the switch when reports were left behind.
QCoro::Task<void> clearLimitedSignInChoice(LoginScreenStatePtr state);

} // namespace np
