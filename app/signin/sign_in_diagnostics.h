#pragma once

#include "foundation/provider.h"

#include <QString>
#include <QVariantMap>

namespace np {

// What sign-in tells the troubleshooting diagnostics: sign-in failures, the
// confirmed legal coverage of an identity, and the limited pre-sign-in
// reporting choice of the sign-in screen. It records nothing and remembers
// nothing until the diagnostics module provides the real one.
class SignInDiagnostics {
public:
    virtual ~SignInDiagnostics();
    virtual void record(const QString &event, const QVariantMap &fields);
    virtual void setLegalCoverageConfirmed(qint64 identityGeneration);
    virtual bool preSignInReportingEnabled() const;
    virtual void setPreSignInReportingEnabled(bool enabled);
};

extern const Provider<SignInDiagnostics> signInDiagnosticsProvider;

} // namespace np
