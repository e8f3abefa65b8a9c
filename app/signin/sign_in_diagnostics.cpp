#include "app/signin/sign_in_diagnostics.h"

#include "app/diagnostics/diagnostics_runtime.h"
#include "app/diagnostics/technical_diagnostics.h"

#include <QObject>

namespace np {

SignInDiagnostics::SignInDiagnostics(std::shared_ptr<TechnicalDiagnostics> diagnostics)
    : m_diagnostics(std::move(diagnostics))
{
}

SignInDiagnostics::~SignInDiagnostics() = default;

QCoro::Task<std::optional<QString>> SignInDiagnostics::record(QString operation, QString outcome,
                                                              QString stage, DiagnosticRecordOptions options)
{
    return TechnicalDiagnosticsService::record(std::move(operation), std::move(outcome), std::move(stage),
                                               std::move(options));
}

QCoro::Task<bool> SignInDiagnostics::setLegalCoverageConfirmed(qint64 identityGeneration)
{
    return TechnicalDiagnosticsService::setLegalCoverageConfirmed(identityGeneration);
}

bool SignInDiagnostics::preAuthSignInChoiceAvailable() const
{
    return TechnicalDiagnosticsService::preAuthSignInChoiceAvailable();
}

bool SignInDiagnostics::preAuthSignInChoiceActive() const
{
    return TechnicalDiagnosticsService::preAuthSignInChoiceActive();
}

QCoro::Task<bool> SignInDiagnostics::setPreAuthSignInChoice(bool on)
{
    // With no diagnostics in the process the choice can never have been on,
    // so nothing of it is left to clear.
    if (TechnicalDiagnosticsService::runtime() == nullptr)
        co_return !on;
    auto saving = TechnicalDiagnosticsService::setPreAuthSignInChoice(on);
    const bool result = co_await std::move(saving);
    co_return result;
}

QMetaObject::Connection SignInDiagnostics::onChanged(QObject *context, std::function<void()> changed)
{
    DiagnosticsRuntime *runtime = TechnicalDiagnosticsService::runtime();
    if (runtime == nullptr)
        return {};
    return QObject::connect(runtime, &DiagnosticsRuntime::changed, context, std::move(changed));
}

const Provider<SignInDiagnostics> signInDiagnosticsProvider([](Ref &ref) {
    // Diagnostics that cannot be made never keep anyone from signing in: the
    // service then records nothing and offers no choice.
    std::shared_ptr<TechnicalDiagnostics> diagnostics;
    try {
        diagnostics = ref.read(technicalDiagnosticsProvider);
    } catch (...) {
        diagnostics.reset();
    }
    return std::make_shared<SignInDiagnostics>(std::move(diagnostics));
});

} // namespace np
