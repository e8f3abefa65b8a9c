#include "app/persona/account_persona_controller.h"

#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_state_notifier.h"

namespace np {

AccountPersonaSwitchBlockedException::AccountPersonaSwitchBlockedException(QString message,
                                                                           np::SourceLocation site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
    , m_message(std::move(message))
{
}

QCoro::Task<> DefaultAccountPersonaClientBoundary::assertCanSwitch(AccountPersona, bool) const
{
    co_return;
}

QCoro::Task<> DefaultAccountPersonaClientBoundary::clearPersistentClinicalState() const
{
    co_return;
}

AccountPersonaController::AccountPersonaController(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
}

QCoro::Task<AccountPersonaState> AccountPersonaController::switchTo(AccountPersona)
{
    throw AccountPersonaSwitchBlockedException(QStringLiteral("Account mode is temporarily unavailable."));
    co_return AccountPersonaState{};
}

bool AccountPersonaController::isVerifiedRotation(const AccountPersonaState &, const AccountPersonaState &,
                                                  AccountPersona)
{
    return false;
}

void AccountPersonaController::resetPersonaScopedState() const {}

const Provider<AccountPersonaClientBoundary> accountPersonaClientBoundaryProvider([](Ref &) {
    return std::make_shared<DefaultAccountPersonaClientBoundary>();
});

const Provider<AccountPersonaController> accountPersonaControllerProvider([](Ref &ref) {
    return std::make_shared<AccountPersonaController>(AccountPersonaController::Dependencies{
        .auth = ref.watch(cognitoAuthServiceProvider),
        .boundary = ref.watch(accountPersonaClientBoundaryProvider),
        .readAuthState = {},
        .notifier = ref.read(authStateProvider),
        .hasActiveClinicalWork = {},
        .resetPersonaScopedState = {},
        .ensureSessionInitialized = {},
        .returnToSignIn = {},
    });
});

} // namespace np
