#include "app/signin/sign_in_diagnostics.h"

namespace np {

SignInDiagnostics::~SignInDiagnostics() = default;

void SignInDiagnostics::record(const QString &, const QVariantMap &) {}

void SignInDiagnostics::setLegalCoverageConfirmed(qint64) {}

bool SignInDiagnostics::preSignInReportingEnabled() const
{
    return false;
}

void SignInDiagnostics::setPreSignInReportingEnabled(bool) {}

const Provider<SignInDiagnostics> signInDiagnosticsProvider([](Ref &) {
    return std::make_shared<SignInDiagnostics>();
});

} // namespace np
