#pragma once

#include "app/clinician/clinician_enrollment.h"
#include "app/clinician/clinician_enrollment_failure.h"
#include "app/identity/account_persona.h"
#include "app/identity/auth_identity_binding.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class ClinicianEnrollmentApi;
class ClinicianEnrollmentSession;
class IdentityRegistry;
class Timer;

// What clinician setup shows.
enum class ClinicianSetupPhase {
    checking,
    details,
    preparing,
    chooseClinicalMode,
    ready,
    existingClinical,
    review,
    interrupted,
    retry,
    requiredStep,
    restricted,
    signIn,
    patient,
};

// The phase's name ("chooseClinicalMode"), as a panel switches on it.
QString nameOf(ClinicianSetupPhase phase);

// Everything the panel reads, replaced as a whole.
struct ClinicianEnrollmentControllerState {
    ClinicianSetupPhase phase = ClinicianSetupPhase::checking;
    std::optional<ClinicianEnrollment> enrollment;
    std::optional<ClinicianEnrollmentRequiredStep> requiredStep;
    std::optional<QString> errorMessage;
    bool busy = false;
};

// Drives one clinician's setup from the server's state: which phase to
// show, which call to make, how to recover from passing trouble by itself
// (with a bounded number of timers and immediate resumes per user action),
// and the switch into clinical mode. It belongs to the identity that was
// signed in when it was made; once that identity is gone, nothing it started
// touches its state. No failure leaves it: each becomes a phase.
class ClinicianEnrollmentController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the enrollment screen")
    Q_PROPERTY(QString phase READ phaseName NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool canOpen READ canOpen NOTIFY stateChanged)
    Q_PROPERTY(bool hasEnrollment READ hasEnrollment NOTIFY stateChanged)
    Q_PROPERTY(QString enrollmentStatus READ enrollmentStatus NOTIFY stateChanged)
    // The enrollment's version; undefined when there is none.
    Q_PROPERTY(QVariant enrollmentVersion READ enrollmentVersion NOTIFY stateChanged)
    // "private", "existing" or empty.
    Q_PROPERTY(QString workspaceKind READ workspaceKind NOTIFY stateChanged)
    // The saved details under "fullName", "designation", "organization",
    // "npi" and "notes", those without a value left out; empty when none.
    Q_PROPERTY(QVariantMap savedDetails READ savedDetails NOTIFY stateChanged)
    // The step's wire name ("phone"), or empty.
    Q_PROPERTY(QString requiredStep READ requiredStepName NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)

public:
    // Subscribes `onInvalidation` to the application's local sign-in
    // invalidations, for as long as `receiver` lives or until disconnected.
    using InvalidationSource =
        std::function<QMetaObject::Connection(QObject *receiver, std::function<void()> onInvalidation)>;

    struct Dependencies {
        std::shared_ptr<ClinicianEnrollmentApi> api;
        std::shared_ptr<ClinicianEnrollmentSession> session;
        // The screen was given a clinical home to show once setup is done.
        bool hasClinicalHome = false;
        InvalidationSource invalidations;
        std::function<bool(const AuthIdentityBinding &)> isCurrentIdentity;
        // The account's persona when the screen opened.
        AccountPersona persona = AccountPersona::pending;
        AuthIdentityBinding owner;
    };

    static constexpr std::chrono::milliseconds waitDelay = std::chrono::seconds(15);
    static constexpr std::chrono::milliseconds temporaryRetryStep = std::chrono::seconds(2);
    static constexpr std::chrono::milliseconds maxResumeDelay = std::chrono::seconds(300);
    // Timers and immediate resumes per user action.
    static constexpr int maxAutomaticSteps = 24;
    static constexpr int maxConsecutiveTemporaryFailures = 3;
    static constexpr int maxSessionRefreshes = 2;

    static const QString unconfirmedDetailsMessage;

    // The invalidations of `registry` (its localAuthInvalidation signal).
    static InvalidationSource localAuthInvalidationsOf(IdentityRegistry &registry);

    explicit ClinicianEnrollmentController(Dependencies dependencies, QObject *parent = nullptr);
    ~ClinicianEnrollmentController() override;

    const ClinicianEnrollmentControllerState &state() const { return m_state; }
    ClinicianSetupPhase setupPhase() const { return m_state.phase; }
    QString phaseName() const { return nameOf(m_state.phase); }
    bool busy() const { return m_state.busy; }
    bool canOpen() const;
    bool hasEnrollment() const { return m_state.enrollment.has_value(); }
    QString enrollmentStatus() const;
    QVariant enrollmentVersion() const;
    QString workspaceKind() const;
    QVariantMap savedDetails() const;
    QString requiredStepName() const;
    QString errorMessageText() const { return m_state.errorMessage.value_or(QString()); }
    bool isDisposed() const { return m_disposed; }
    bool isInvalidated() const { return m_invalidated; }

    Q_INVOKABLE void initialize();
    void submit(const ClinicianProfessionalDetails &details);
    // The form's values as typed; the service checks them before sending.
    Q_INVOKABLE void submit(const QVariantMap &details);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void checkStatus();
    Q_INVOKABLE void openWorkspace();
    // The account requirements refused access (kind `session` or `restricted`).
    void rejectAccountAccess(const ClinicianEnrollmentFailure &failure);
    // The same by the kind's name ("session", "restricted").
    Q_INVOKABLE void rejectAccountAccess(const QString &kind);
    Q_INVOKABLE void invalidate();
    void dispose();

signals:
    void stateChanged();

private:
    using Call = std::function<QCoro::Task<ClinicianEnrollment>(ClinicianEnrollmentApi &api)>;

    bool isCurrent() const;
    bool accepts(qint64 generation) const;
    bool personaMaySetUp() const;
    void notify();
    void cancelTimer();
    void resetBudget();

    void request(Call call, bool preparing, bool registrationSubmission = false);
    QCoro::Task<> runRequest(Call call, qint64 generation, bool registrationSubmission);
    void accept(ClinicianEnrollment next);
    ClinicianSetupPhase phaseFor(const ClinicianEnrollment &enrollment);
    void fail(const std::exception_ptr &error, bool registrationSubmission);
    void scheduleRecovery();
    // Counts an automatic step; false (and phase `retry`) once the budget is spent.
    bool takeAutomaticStep();
    void schedule(std::chrono::milliseconds delay, std::function<void()> action);
    void refreshAndReconcile();
    // Awaits one step of the session (a refresh or the switch to clinical
    // mode); once it has worked, and only while `generation` is still the
    // controller's, `then` runs.
    QCoro::Task<> runSessionStep(qint64 generation,
                                 std::function<QCoro::Task<>(ClinicianEnrollmentSession &)> step,
                                 std::function<void()> then);
    void onInvalidation();

    Dependencies m_deps;
    ClinicianEnrollmentControllerState m_state;
    qint64 m_generation = 0;
    int m_temporaryFailures = 0;
    int m_sessionRefreshes = 0;
    int m_automaticSteps = 0;
    bool m_automaticRecovery = false;
    bool m_disposed = false;
    bool m_invalidated = false;
    std::unique_ptr<Timer> m_timer;
    QMetaObject::Connection m_invalidationSubscription;
    // Lets a late finish of work this controller started see that it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace np
