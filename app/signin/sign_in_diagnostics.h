#pragma once

#include "app/diagnostics/technical_diagnostics_service.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace np {

class TechnicalDiagnostics;

// What sign-in asks of the troubleshooting diagnostics: its events, the
// confirmed legal coverage of an identity, and the limited pre-sign-in
// reporting choice of the sign-in screen. The provided one is
// TechnicalDiagnosticsService over the process's diagnostics, made by then
// so that the screen can follow them from the start; tests put their own in
// its place.
class SignInDiagnostics {
public:
    SignInDiagnostics() = default;
    // Keeps the process's diagnostics, which the service speaks for, while
    // sign-in uses them.
    explicit SignInDiagnostics(std::shared_ptr<TechnicalDiagnostics> diagnostics);
    virtual ~SignInDiagnostics();

    // Never fails; the reference of the queued event, or none.
    virtual QCoro::Task<std::optional<QString>> record(QString operation, QString outcome, QString stage,
                                                       DiagnosticRecordOptions options);
    // For the identity of that generation only; whether reporting is now allowed.
    virtual QCoro::Task<bool> setLegalCoverageConfirmed(qint64 identityGeneration);
    virtual bool preAuthSignInChoiceAvailable() const;
    virtual bool preAuthSignInChoiceActive() const;
    // True when on (turning on), or when nothing of it is left (turning off).
    virtual QCoro::Task<bool> setPreAuthSignInChoice(bool on);
    // Calls `changed` while `context` lives whenever what the getters above
    // say may have changed.
    virtual QMetaObject::Connection onChanged(QObject *context, std::function<void()> changed);

private:
    std::shared_ptr<TechnicalDiagnostics> m_diagnostics;
};

extern const Provider<SignInDiagnostics> signInDiagnosticsProvider;

} // namespace np
