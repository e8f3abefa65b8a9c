/*
 * Keeps the sign-in screen's state consistent while hosted flows, their polling and the reporting
 * choice run beside it. A flow is known by its generation and session id; the methods that stop,
 * pause or finish one compare those they are given first, so late work from an earlier flow
 * changes nothing. Failures and quiet endings both go through finishFlow(), which stops polling,
 * closes the dialog and then resets the screen. Changes reach the page through notify(), which
 * does nothing once the view-model is gone.
 */
#include "app/signin/login_screen_state.h"

#include "app/auth/cognito_auth_service.h"
#include "app/auth/cognito_polling_controller.h"
#include "app/legal/eula_service.h"
#include "app/session/authorized_client.h"
#include "app/signin/login_view_model.h"
#include "app/signin/sign_in_diagnostics.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "platform/platform_services.h"

#include <stdexcept>

namespace np {

namespace {

const QString kSignInEvent = QStringLiteral("sign_in");
const QString kEnableFailed =
    QStringLiteral("Limited reporting could not be enabled. Sign-in is still available.");
const QString kClearFailed =
    QStringLiteral("Pending reports could not be cleared. Retry turning reporting off.");

} // namespace

std::shared_ptr<CognitoAuthService> LoginScreenState::authService() const
{
    if (!auth)
        throw std::logic_error("the sign-in screen was not attached to a state container");
    return auth;
}

std::shared_ptr<EulaService> LoginScreenState::eulaService()
{
    if (!eula) {
        if (!platform || !platform->preferences || !api)
            throw std::logic_error("the sign-in screen has no preference store or client");
        eula = std::make_shared<EulaService>(*api, *platform->preferences);
    }
    return eula;
}

void LoginScreenState::notify() const
{
    if (owner)
        emit owner->changed();
}

void LoginScreenState::record(const QString &outcome, const QString &stage,
                              DiagnosticRecordOptions options) const
{
    if (diagnostics)
        spawn(diagnostics->record(kSignInEvent, outcome, stage, std::move(options)));
}

bool LoginScreenState::preAuthSignInChoiceAvailable() const
{
    return diagnostics && diagnostics->preAuthSignInChoiceAvailable();
}

bool LoginScreenState::preAuthSignInChoiceActive() const
{
    return diagnostics && diagnostics->preAuthSignInChoiceActive();
}

void LoginScreenState::dropLimitedSignInChoice() const
{
    if (!diagnostics)
        return;
    // The service is held until the change is made; nobody waits for it.
    spawn([diagnostics = diagnostics]() -> QCoro::Task<void> {
        auto turningOff = diagnostics->setPreAuthSignInChoice(false);
        co_await std::move(turningOff);
    });
}

void LoginScreenState::stopPollingController() const
{
    if (polling)
        polling->stopPolling();
}

bool LoginScreenState::isCurrentHostedUiFlow(qint64 generation, const QString &session) const
{
    // An empty polledSession equals no id, so a stopped flow is no longer current, while a paused
    // one still is.
    return generation == flowGeneration && polledSession == session;
}

bool LoginScreenState::isWaitingOnFlow(qint64 generation) const
{
    // The timer doubles as the sign of waiting: stopping and pausing both reset it, so this turns
    // false though the generation is unchanged.
    return generation == flowGeneration && pollTimer != nullptr;
}

bool LoginScreenState::stopSessionPolling(const std::optional<QString> &expectedSessionId,
                                          std::optional<qint64> expectedFlowGeneration)
{
    // Conditions left out are not tested, so a call without arguments stops whatever runs. With
    // flowGeneration at 5, a late call for generation 4 returns false and changes nothing.
    if (expectedSessionId && polledSession != expectedSessionId)
        return false;
    if (expectedFlowGeneration && *expectedFlowGeneration != flowGeneration)
        return false;
    pollTimer.reset();
    pollInFlight = false;
    polledSession.reset();
    if (auth)
        auth->clearPendingAuthSession();
    notify();
    return true;
}

bool LoginScreenState::pauseSessionPolling(qint64 generation, const QString &session)
{
    if (!isCurrentHostedUiFlow(generation, session))
        return false;
    // Unlike stopSessionPolling(), this keeps polledSession, so finishFlow() can still match and
    // end the paused flow.
    pollTimer.reset();
    pollInFlight = false;
    if (auth)
        auth->clearPendingAuthSession();
    notify();
    return true;
}

void LoginScreenState::dismissHostedUiDialog(qint64 generation)
{
    // Guards a newer dialog: if dialogFlow is 5, the end of flow 4 leaves it open.
    if (dialogFlow != generation)
        return;
    dialogFlow.reset();
    dialogAddress.reset();
    notify();
}

void LoginScreenState::endHostedUiFlow(qint64 generation, const QString &session)
{
    finishFlow(generation, session, std::nullopt);
}

void LoginScreenState::finishHostedUiFailure(qint64 generation, const QString &message,
                                             const QString &session)
{
    finishFlow(generation, session, message);
}

void LoginScreenState::finishFlow(qint64 generation, const QString &session,
                                  const std::optional<QString> &message)
{
    // The first successful call resets polledSession, so a second one for the same session fails
    // here and cannot replace the error text.
    if (!stopSessionPolling(session, generation))
        return;
    stopPollingController();
    dismissHostedUiDialog(generation);
    // Polling and the dialog are cleaned up even after the screen has gone; only the page's own
    // fields are skipped.
    if (!mounted())
        return;
    busy = false;
    statusText.reset();
    // Without a message an earlier error text stays.
    if (message)
        errorText = *message;
    notify();
}

namespace {

// Whether the choice took effect; a failure to save it is a no.
QCoro::Task<bool> saveLimitedSignInChoice(std::shared_ptr<SignInDiagnostics> diagnostics, bool enabled)
{
    if (!diagnostics)
        co_return false;
    bool tookEffect = false;
    // Exceptions become false here, so both callers can reset their state after the await without
    // a catch of their own.
    try {
        auto saving = diagnostics->setPreAuthSignInChoice(enabled);
        tookEffect = co_await std::move(saving);
    } catch (...) {
        tookEffect = false;
    }
    co_return tookEffect;
}

} // namespace

QCoro::Task<void> setLimitedSignInChoice(LoginScreenStatePtr state, bool enabled)
{
    if (state->savingChoice)
        co_return;
    state->savingChoice = true;
    // Shown as chosen while the save runs; the real outcome replaces it after the await.
    state->ownChoice = enabled;
    state->choiceMessage.reset();
    state->notify();

    const std::shared_ptr<SignInDiagnostics> diagnostics = state->diagnostics;
    auto saving = saveLimitedSignInChoice(diagnostics, enabled);
    const bool tookEffect = co_await std::move(saving);
    if (!state->mounted()) {
        // The choice was only ever for this screen's sign-in.
        if (enabled)
            state->dropLimitedSignInChoice();
        co_return;
    }
    state->savingChoice = false;
    // On only if all three hold: a saved choice that diagnostics does not report as active shows
    // as off, and turning off gives false in any case.
    state->ownChoice = enabled && tookEffect && state->preAuthSignInChoiceActive();
    if (!tookEffect)
        state->choiceMessage = enabled ? kEnableFailed : kClearFailed;
    state->notify();
}

QCoro::Task<void> clearLimitedSignInChoice(LoginScreenStatePtr state)
{
    state->ownChoice = false;
    auto saving = saveLimitedSignInChoice(state->diagnostics, false);
    const bool cleared = co_await std::move(saving);
    if (!state->mounted())
        co_return;
    state->savingChoice = false;
    // A successful clear also removes a message left by an earlier attempt.
    state->choiceMessage = cleared ? std::nullopt : std::optional<QString>(kClearFailed);
    state->notify();
}

} // namespace np
