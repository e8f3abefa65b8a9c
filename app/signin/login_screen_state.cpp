#include "app/signin/login_screen_state.h"

#include "app/auth/cognito_auth_service.h"
#include "app/auth/cognito_polling_controller.h"
#include "app/legal/eula_service.h"
#include "app/net/pinned_http_client.h"
#include "app/signin/login_view_model.h"
#include "app/signin/sign_in_diagnostics.h"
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

QVariantMap signInEventFields(const QString &outcome, const QString &stage, const QString &failure,
                              const QString &cause)
{
    QVariantMap fields{{QStringLiteral("operation"), kSignInEvent},
                       {QStringLiteral("outcome"), outcome},
                       {QStringLiteral("stage"), stage}};
    if (!failure.isEmpty())
        fields.insert(QStringLiteral("failure"), failure);
    if (!cause.isEmpty())
        fields.insert(QStringLiteral("cause"), cause);
    return fields;
}

std::shared_ptr<CognitoAuthService> LoginScreenState::authService() const
{
    if (!auth)
        throw std::logic_error("the sign-in screen was not attached to a state container");
    return auth;
}

std::shared_ptr<EulaService> LoginScreenState::eulaService()
{
    if (!eula) {
        if (!platform || !platform->preferences)
            throw std::logic_error("the sign-in screen has no preference store");
        eula = std::make_shared<EulaService>(PinnedHttpClient::create(), *platform->preferences);
    }
    return eula;
}

void LoginScreenState::notify() const
{
    if (owner)
        emit owner->changed();
}

void LoginScreenState::record(const QVariantMap &fields) const
{
    if (diagnostics)
        diagnostics->record(kSignInEvent, fields);
}

bool LoginScreenState::reportingActive() const
{
    return diagnostics && diagnostics->preSignInReportingEnabled();
}

bool LoginScreenState::applyReportingChoice(bool enabled) const
{
    if (!diagnostics)
        return !enabled;
    try {
        diagnostics->setPreSignInReportingEnabled(enabled);
        return diagnostics->preSignInReportingEnabled() == enabled;
    } catch (...) {
        return false;
    }
}

void LoginScreenState::settleReportingChoice(bool enabled)
{
    const bool tookEffect = applyReportingChoice(enabled);
    savingChoice = false;
    ownChoice = enabled && tookEffect && reportingActive();
    choiceMessage =
        tookEffect ? std::nullopt : std::optional<QString>(enabled ? kEnableFailed : kClearFailed);
    notify();
}

void LoginScreenState::clearLimitedSignInChoice()
{
    settleReportingChoice(false);
}

void LoginScreenState::stopPollingController() const
{
    if (polling)
        polling->stopPolling();
}

bool LoginScreenState::isCurrentHostedUiFlow(qint64 generation, const QString &session) const
{
    return generation == flowGeneration && polledSession == session;
}

bool LoginScreenState::isWaitingOnFlow(qint64 generation) const
{
    return generation == flowGeneration && pollTimer != nullptr;
}

bool LoginScreenState::stopSessionPolling(const std::optional<QString> &expectedSessionId,
                                          std::optional<qint64> expectedFlowGeneration)
{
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
    pollTimer.reset();
    pollInFlight = false;
    if (auth)
        auth->clearPendingAuthSession();
    notify();
    return true;
}

void LoginScreenState::dismissHostedUiDialog(qint64 generation)
{
    if (dialogFlow != generation)
        return;
    dialogFlow.reset();
    dialogAddress.reset();
    notify();
}

void LoginScreenState::finishHostedUiFailure(qint64 generation, const QString &message,
                                             const QString &session)
{
    if (!stopSessionPolling(session, generation))
        return;
    stopPollingController();
    dismissHostedUiDialog(generation);
    if (!mounted())
        return;
    busy = false;
    statusText.reset();
    errorText = message;
    notify();
}

} // namespace np
