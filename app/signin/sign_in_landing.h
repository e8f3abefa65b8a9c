#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace np {

class EulaService;
class SignInDiagnostics;

struct SignInLanding {
    QString route;
    // The server's acceptance covers the documents the application carries.
    bool covered = false;
    // Diagnostics took the coverage for this identity and may now report.
    bool reportingAllowed = false;
};

// Where a completed sign-in lands: "/home" when the account's acceptance
// covers the carried legal documents (recorded as covered and confirmed to
// diagnostics for the identity of that generation), "/legal-consent" when it does not
// (recorded as required). A check that cannot be made lands on "/home": the
// server's own refusal then leads to the acceptance screens. Never fails.
// The check goes out with the session's token, which by then is the one
// the sign-in stored.
QCoro::Task<SignInLanding> chooseSignInLanding(std::shared_ptr<EulaService> eula,
                                               std::shared_ptr<SignInDiagnostics> diagnostics,
                                               qint64 identityGeneration);

} // namespace np
