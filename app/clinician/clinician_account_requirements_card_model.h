#pragma once

#include "app/clinician/clinician_account_requirements.h"
#include "app/clinician/clinician_enrollment_failure.h"
#include "app/identity/auth_identity_binding.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;
class ProviderContainer;

// The account requirements card of clinician setup: checks the mobile
// number and the registration agreements when it starts, walks the user
// through verifying the number and accepting the agreements, and reports
// upward whether everything is in place. One action runs at a time; a
// result that arrives after another action began, after the signed-in
// identity changed or after the card went is dropped.
//
// A session or restriction problem is never shown here: it goes out through
// accessRejected, for the enrollment controller to act on.
class ClinicianAccountRequirementsCardModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool current READ isCurrent NOTIFY changed)
    Q_PROPERTY(Section section READ section NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool codeRequested READ codeRequested NOTIFY changed)
    Q_PROPERTY(bool editingNumber READ editingNumber NOTIFY changed)
    // The opted-out sentence above the code entry.
    Q_PROPERTY(bool optedOutShown READ optedOutShown NOTIFY changed)
    Q_PROPERTY(QString phoneNumber READ phoneNumber WRITE setPhoneNumber NOTIFY phoneNumberChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    // What the card shows under its progress bar.
    enum class Section {
        None,       // the card is not current: nothing at all
        Satisfied,  // everything in place: the collapsed summary
        Check,      // before the first check succeeded
        PhoneForm,  // a number to enter
        CodeEntry,  // the number on file waits for its code
        Agreements, // the agreements wait for acceptance
        Idle,       // nothing to ask of the user; only the error or the notice
    };
    Q_ENUM(Section)

    static const QString retrySentence;     // "We couldn’t complete this account check. Try again."
    static const QString emptyNumberText;   // "Enter a mobile number to continue."
    static const QString codeFormatText;    // "Enter the 6-digit code."
    static const QString codeRequestedText; // "A verification code was requested."
    static const QString newCodeText;       // "A new code was requested."

    explicit ClinicianAccountRequirementsCardModel(QObject *parent = nullptr);
    ~ClinicianAccountRequirementsCardModel() override;

    // Captures the identity signed in now as the card's owner and runs the
    // first check on a later turn. One made by QML starts when it is complete.
    void start(ProviderContainer &container);
    // The card is gone: running work drops its results and both fields are
    // emptied.
    void stop();

    void classBegin() override;
    void componentComplete() override;

    bool isCurrent() const;
    Section section() const;
    bool busy() const { return m_busy; }
    bool codeRequested() const { return m_codeRequested; }
    bool editingNumber() const { return m_editingNumber; }
    bool optedOutShown() const;
    QString phoneNumber() const { return m_phoneNumber; }
    void setPhoneNumber(const QString &phoneNumber);
    QString code() const { return m_code; }
    void setCode(const QString &code);
    QString noticeText() const { return m_noticeText; }
    QString errorText() const { return m_errorText; }
    // None until the first check succeeded.
    const std::optional<ClinicianAccountRequirements> &requirements() const { return m_requirements; }

    Q_INVOKABLE void check();
    // "Continue" of the phone form.
    Q_INVOKABLE void save();
    // "Send a code".
    Q_INVOKABLE void send();
    // "Verify mobile number".
    Q_INVOKABLE void verify();
    // "Use another number".
    Q_INVOKABLE void useAnotherNumber();
    // "Review current agreements": the registration consent, checked again
    // when it comes back accepted.
    Q_INVOKABLE void reviewAgreements();

    // The names accessRejected carries: "session" or "restricted".
    static QString rejectionName(ClinicianEnrollmentFailureKind kind);
    static std::optional<ClinicianEnrollmentFailureKind> rejectionKind(const QString &name);

signals:
    void changed();
    void phoneNumberChanged();
    void codeChanged();
    // After each successful check.
    void requirementsChanged(bool satisfied);
    // The account may not go on here: `kind` is "session" or "restricted"
    // (rejectionKind gives the failure's kind back).
    void accessRejected(const QString &kind);

private:
    using Self = QPointer<ClinicianAccountRequirementsCardModel>;
    using Service = std::shared_ptr<ClinicianAccountRequirementsApi>;

    // Starts an action when the card is current and idle: a new generation,
    // busy, no error and no notice. False when it did not start.
    bool begin();
    Service service() const;
    void runAction(QCoro::Task<void> action);
    // Current, and no other action began since `generation`.
    static bool live(const Self &self, quint64 generation);
    void store(const ClinicianAccountRequirements &requirements);
    void fail(const std::exception_ptr &failure);

    static QCoro::Task<void> finish(Self self, quint64 generation, QCoro::Task<void> action);
    static QCoro::Task<void> runCheck(Self self, quint64 generation, Service service);
    static QCoro::Task<void> runSave(Self self, quint64 generation, Service service, QString number);
    static QCoro::Task<void> runSend(Self self, quint64 generation, Service service);
    static QCoro::Task<void> runVerify(Self self, quint64 generation, Service service, QString code);
    static QCoro::Task<void> runAgreements(Self self);

    ProviderContainer *m_container = nullptr;
    std::shared_ptr<IdentityRegistry> m_identity;
    std::optional<AuthIdentityBinding> m_owner;
    ProviderSubscription m_serviceSubscription;
    QMetaObject::Connection m_bindingListener;
    QMetaObject::Connection m_invalidationListener;
    bool m_mounted = false;

    QString m_phoneNumber;
    QString m_code;
    std::optional<ClinicianAccountRequirements> m_requirements;
    bool m_busy = false;
    bool m_codeRequested = false;
    bool m_editingNumber = false;
    QString m_noticeText;
    QString m_errorText;
    quint64 m_generation = 0;
};

} // namespace np
