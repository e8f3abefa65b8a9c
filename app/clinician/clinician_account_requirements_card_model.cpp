/*
 * Runs the account card as a small state machine: the section to show is worked out on demand from
 * the last stored requirements and two flags. An action that calls the service first passes
 * begin(), which takes the busy flag and a new generation number; a run coroutine then makes the
 * calls, and finish() awaits it, hands a failure to fail() and releases the flag. The coroutines
 * reach the card through a QPointer and compare generations after an await, so a late result
 * cannot touch a destroyed, stopped or re-owned card. start() must come first, because it supplies
 * the container, the owner identity and the service subscription.
 */
#include "app/clinician/clinician_account_requirements_card_model.h"

#include "app/identity/identity_registry.h"
#include "app/signin/legal_registration_consent_route_arguments.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"

#include <QRegularExpression>

#include <utility>

namespace np {
namespace {

// rejectionName() and rejectionKind() share these two names, so a name sent out converts back to
// the same kind.
const QString kSession = QStringLiteral("session");
const QString kRestricted = QStringLiteral("restricted");

bool isSixDigits(const QString &code)
{
    // The explicit 0-9 range refuses digits of other scripts. The pattern allows no blanks, so
    // verify() trims before calling: " 123456 " passes there, while "12345" and "123 456" do not.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{6}$"));
    return digits.match(code).hasMatch();
}

} // namespace

const QString ClinicianAccountRequirementsCardModel::retrySentence =
    QStringLiteral("We couldn’t complete this account check. Try again.");
const QString ClinicianAccountRequirementsCardModel::emptyNumberText =
    QStringLiteral("Enter a mobile number to continue.");
const QString ClinicianAccountRequirementsCardModel::codeFormatText =
    QStringLiteral("Enter the 6-digit code.");
const QString ClinicianAccountRequirementsCardModel::codeRequestedText =
    QStringLiteral("A verification code was requested.");
const QString ClinicianAccountRequirementsCardModel::newCodeText =
    QStringLiteral("A new code was requested.");

ClinicianAccountRequirementsCardModel::ClinicianAccountRequirementsCardModel(QObject *parent)
    : QObject(parent)
{
}

ClinicianAccountRequirementsCardModel::~ClinicianAccountRequirementsCardModel()
{
    // Does nothing for a card that was never started or was already stopped.
    stop();
}

void ClinicianAccountRequirementsCardModel::classBegin() {}

void ClinicianAccountRequirementsCardModel::componentComplete()
{
    // Without a container the card stays unmounted, so section() gives None and begin() refuses
    // every action.
    if (ProviderContainer *container = qmlProviderContainer(this))
        start(*container);
}

void ClinicianAccountRequirementsCardModel::start(ProviderContainer &container)
{
    // A repeated start keeps the first owner and does not connect the listeners twice.
    if (m_mounted)
        return;
    m_container = &container;
    m_identity = container.read(identityRegistryProvider);
    // isCurrent() compares against this captured binding from now on, so a later sign-in by
    // someone else does not inherit the card.
    m_owner = m_identity->captureIdentityBinding();
    // Kept while the card lives: its pinned connection goes with the card.
    m_serviceSubscription = container.watch(clinicianAccountRequirementsProvider);
    // Whatever changes who is signed in may hide the card.
    m_bindingListener = connect(m_identity.get(), &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                                &ClinicianAccountRequirementsCardModel::changed);
    m_invalidationListener = connect(m_identity.get(), &IdentityRegistry::localAuthInvalidation, this,
                                     &ClinicianAccountRequirementsCardModel::changed);
    // Must be set before the signal: isCurrent() depends on it, and a binding that reads section()
    // during changed would otherwise still get None.
    m_mounted = true;
    emit changed();
    // The first check runs once the card is in place, not while it is built.
    QMetaObject::invokeMethod(this, &ClinicianAccountRequirementsCardModel::check, Qt::QueuedConnection);
}

void ClinicianAccountRequirementsCardModel::stop()
{
    if (!m_mounted)
        return;
    m_mounted = false;
    // Makes live() and finish() turn away any coroutine still suspended, even if the card is
    // started again later.
    ++m_generation;
    // Whatever was running can no longer finish for this card.
    m_busy = false;
    disconnect(m_bindingListener);
    disconnect(m_invalidationListener);
    m_serviceSubscription.close();
    m_phoneNumber.clear();
    m_code.clear();
}

bool ClinicianAccountRequirementsCardModel::isCurrent() const
{
    return m_mounted && m_owner && m_identity && m_identity->isCurrentIdentity(*m_owner);
}

// The order of the tests is the priority. Satisfied wins over an open number form, and the phone
// steps come before the agreements.
ClinicianAccountRequirementsCardModel::Section ClinicianAccountRequirementsCardModel::section() const
{
    if (!isCurrent())
        return Section::None;
    if (!m_requirements)
        return Section::Check;
    if (m_requirements->satisfied())
        return Section::Satisfied;
    const OnboardingPhoneStatus &phone = m_requirements->phone;
    // After a first number is saved, the stored answer still says that no number is present,
    // because runSave() does not fetch a new one. m_codeRequested is then what moves the card on:
    // present false and requested true skips this branch and reaches CodeEntry. m_editingNumber
    // opens the form even over a verified number.
    if (m_editingNumber || (!m_codeRequested && !phone.phoneNumberPresent))
        return Section::PhoneForm;
    if (!phone.phoneNumberVerified)
        return Section::CodeEntry;
    if (!m_requirements->legalCovered)
        return Section::Agreements;
    // Reached when the number is verified and the agreements are covered, but phoneNumberPresent
    // is false after a code was requested: satisfied() fails, yet no step above applies.
    return Section::Idle;
}

bool ClinicianAccountRequirementsCardModel::optedOutShown() const
{
    // CodeEntry implies that m_requirements holds a value, so the section test has to stay in
    // front of the dereference.
    return section() == Section::CodeEntry && m_requirements->phone.smsOptedOut && !m_codeRequested;
}

void ClinicianAccountRequirementsCardModel::setPhoneNumber(const QString &phoneNumber)
{
    // Ignoring an equal value keeps a two-way binding from signalling back and forth.
    if (phoneNumber == m_phoneNumber)
        return;
    m_phoneNumber = phoneNumber;
    emit phoneNumberChanged();
}

void ClinicianAccountRequirementsCardModel::setCode(const QString &code)
{
    if (code == m_code)
        return;
    m_code = code;
    emit codeChanged();
}

QString ClinicianAccountRequirementsCardModel::rejectionName(ClinicianEnrollmentFailureKind kind)
{
    return kind == ClinicianEnrollmentFailureKind::restricted ? kRestricted : kSession;
}

std::optional<ClinicianEnrollmentFailureKind>
ClinicianAccountRequirementsCardModel::rejectionKind(const QString &name)
{
    if (name == kSession)
        return ClinicianEnrollmentFailureKind::session;
    if (name == kRestricted)
        return ClinicianEnrollmentFailureKind::restricted;
    return std::nullopt;
}

bool ClinicianAccountRequirementsCardModel::begin()
{
    // A refused start changes nothing, so the texts of the running action stay. Once this returns
    // true, the caller must either hand a task to runAction() or clear m_busy itself.
    if (!isCurrent() || m_busy)
        return false;
    ++m_generation;
    m_busy = true;
    m_errorText.clear();
    m_noticeText.clear();
    emit changed();
    return true;
}

ClinicianAccountRequirementsCardModel::Service ClinicianAccountRequirementsCardModel::service() const
{
    // Call only after begin() succeeded: that proves the card is mounted and m_container is set.
    return m_container->read(clinicianAccountRequirementsProvider);
}

bool ClinicianAccountRequirementsCardModel::live(const Self &self, quint64 generation)
{
    // The pointer is tested first because it turns null when the card is destroyed during an
    // await.
    return self && self->isCurrent() && self->m_generation == generation;
}

void ClinicianAccountRequirementsCardModel::store(const ClinicianAccountRequirements &requirements)
{
    // Stored before the signals, so that their listeners read the new answer.
    m_requirements = requirements;
    emit changed();
    emit requirementsChanged(requirements.satisfied());
}

void ClinicianAccountRequirementsCardModel::fail(const std::exception_ptr &failure)
{
    try {
        // Rethrown to sort the failure by type; an exception of another type gets the same retry
        // sentence as a temporary failure.
        std::rethrow_exception(failure);
    } catch (const ClinicianEnrollmentFailure &rejection) {
        const ClinicianEnrollmentFailureKind kind = rejection.kind();
        if (kind == ClinicianEnrollmentFailureKind::session
            || kind == ClinicianEnrollmentFailureKind::restricted) {
            // Nothing of this account stays on a card that may no longer be
            // its own; what the user sees next is the controller's call.
            setPhoneNumber(QString());
            setCode(QString());
            m_requirements.reset();
            emit changed();
            emit accessRejected(rejectionName(kind));
            // No retry sentence is set for a rejection, and no member is touched after the signal.
            return;
        }
    } catch (...) {
    }
    // The typed number, the code and the last requirements are kept, so the user can simply try
    // again.
    m_errorText = retrySentence;
    emit changed();
}

void ClinicianAccountRequirementsCardModel::runAction(QCoro::Task<void> action)
{
    // QCoro tasks start at once, so the action may already have run to its first suspension, or
    // even finished, by the time it arrives here.
    spawn(finish(Self(this), m_generation, std::move(action)));
}

QCoro::Task<void> ClinicianAccountRequirementsCardModel::finish(Self self, quint64 generation,
                                                                QCoro::Task<void> action)
{
    // The exception is carried out of the handler so that the card can be checked before the
    // failure is applied.
    std::exception_ptr failure;
    try {
        co_await std::move(action);
    } catch (...) {
        failure = std::current_exception();
    }
    // A newer action owns the busy flag; an action that outlived its identity
    // applies nothing, but the card must not stay busy for the next one.
    if (!self || self->m_generation != generation)
        co_return;
    if (failure && self->isCurrent())
        self->fail(failure);
    // The rejection's listener may have taken the card away.
    if (!self || self->m_generation != generation)
        co_return;
    // Released last. A listener of requirementsChanged that calls check() directly is therefore
    // still refused by begin().
    self->m_busy = false;
    emit self->changed();
}

void ClinicianAccountRequirementsCardModel::check()
{
    if (!begin())
        return;
    runAction(runCheck(Self(this), m_generation, service()));
}

QCoro::Task<void> ClinicianAccountRequirementsCardModel::runCheck(Self self, quint64 generation,
                                                                  Service service)
{
    const ClinicianAccountRequirements requirements = co_await service->get();
    if (!live(self, generation))
        co_return;
    // A fresh answer closes the number form; m_codeRequested is left as it was.
    self->m_editingNumber = false;
    self->store(requirements);
}

void ClinicianAccountRequirementsCardModel::save()
{
    if (!begin())
        return;
    const QString number = m_phoneNumber.trimmed();
    // finish() does not run on this path, so the busy flag is dropped by hand; otherwise every
    // later action would be refused.
    if (number.isEmpty()) {
        m_errorText = emptyNumberText;
        m_busy = false;
        emit changed();
        return;
    }
    runAction(runSave(Self(this), m_generation, service(), number));
}

QCoro::Task<void> ClinicianAccountRequirementsCardModel::runSave(Self self, quint64 generation,
                                                                 Service service, QString number)
{
    // The number must be saved before the code is requested, and the card is checked in between so
    // that a stopped card sends no code. If sendCode() throws, the flags below stay unchanged and
    // the form remains open for another save.
    co_await service->savePhone(std::move(number));
    if (!live(self, generation))
        co_return;
    co_await service->sendCode();
    if (!live(self, generation))
        co_return;
    self->m_codeRequested = true;
    self->m_editingNumber = false;
    self->m_noticeText = codeRequestedText;
    emit self->changed();
}

void ClinicianAccountRequirementsCardModel::send()
{
    if (!begin())
        return;
    runAction(runSend(Self(this), m_generation, service()));
}

QCoro::Task<void> ClinicianAccountRequirementsCardModel::runSend(Self self, quint64 generation,
                                                                 Service service)
{
    co_await service->sendCode();
    if (!live(self, generation))
        co_return;
    // Also hides the opted-out sentence, which optedOutShown() gives only while no code was
    // requested.
    self->m_codeRequested = true;
    self->m_noticeText = newCodeText;
    emit self->changed();
}

void ClinicianAccountRequirementsCardModel::verify()
{
    if (!begin())
        return;
    const QString code = m_code.trimmed();
    if (!isSixDigits(code)) {
        m_errorText = codeFormatText;
        m_busy = false;
        emit changed();
        return;
    }
    runAction(runVerify(Self(this), m_generation, service(), code));
}

QCoro::Task<void> ClinicianAccountRequirementsCardModel::runVerify(Self self, quint64 generation,
                                                                   Service service, QString code)
{
    co_await service->confirmCode(std::move(code));
    if (!live(self, generation))
        co_return;
    // The requirements are fetched again instead of being assumed from the confirmed code. If this
    // call fails, the stored answer and both fields stay as they were.
    const ClinicianAccountRequirements requirements = co_await service->get();
    if (!live(self, generation))
        co_return;
    self->setPhoneNumber(QString());
    self->setCode(QString());
    self->store(requirements);
}

void ClinicianAccountRequirementsCardModel::useAnotherNumber()
{
    // Only opens the form; a successful save or check closes it again.
    if (!isCurrent() || m_busy || m_editingNumber)
        return;
    m_editingNumber = true;
    emit changed();
}

void ClinicianAccountRequirementsCardModel::reviewAgreements()
{
    if (!isCurrent() || m_busy)
        return;
    // Runs outside begin(), so the card is not busy while the consent route is open.
    spawn(runAgreements(Self(this)));
}

QCoro::Task<void> ClinicianAccountRequirementsCardModel::runAgreements(Self self)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    const QVariant arguments = QVariant::fromValue(LegalRegistrationConsentRouteArguments{});
    auto opening = navigator->pushNamed(QString(route::legalConsent), arguments);
    const QVariant result = co_await std::move(opening);
    // The type is tested as well because toBool() converts other types: a non-empty text such as
    // "yes" would count as true.
    const bool accepted = result.metaType() == QMetaType::fromType<bool>() && result.toBool();
    // If another action is running by now, check() is refused and the acceptance shows with a
    // later check.
    if (accepted && self && self->isCurrent())
        self->check();
}

} // namespace np
