/*
 * Counts the account's passkeys after the home is shown and, when there is exactly one, asks
 * whether to add another. componentComplete attaches the container and queues check, which starts
 * runCheck as a coroutine of its own; a yes leads on to offerEnrollment, a decline stores the time
 * until which later checks stay quiet. Both coroutines are static and receive what they need as
 * arguments, because the QML object can be destroyed while they wait. The container is borrowed
 * throughout and must outlive them.
 */
#include "app/shell/second_passkey_prompt_host_model.h"

#include "app/account/mfa_passkeys_service.h"
#include "app/account/passkey_enrollment.h"
#include "app/account/security_dialogs.h"
#include "app/identity/auth_service.h"
#include "app/net/platform_services_provider.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/clock.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/preference_store.h"

#include <QDateTime>

#include <memory>
#include <optional>

namespace np {
namespace {

const QString kOfferDialog = QStringLiteral("secondPasskeyDialog");
const QString kEnrollmentDialog = QStringLiteral("secondPasskeyEnrollmentDialog");
// One day: 24 × 60 × 60 seconds, counted from the moment the user declines.
constexpr qint64 kRemindAfterSeconds = 86400;

// The pointer is borrowed from the platform services and null when the host has no store, so
// callers test it.
PreferenceStore *preferencesOf(ProviderContainer &container)
{
    return container.read(platformServicesProvider)->preferences.get();
}

// Whether the user asked not to be offered a second passkey before now.
bool remindLaterHolds(ProviderContainer &container)
{
    PreferenceStore *preferences = preferencesOf(container);
    if (preferences == nullptr)
        return false;
    const std::optional<QString> stored =
        preferences->getString(SecondPasskeyPromptHostModel::remindAfterKey);
    // Missing, empty or unreadable text counts as no reminder, so a damaged value brings the offer
    // back instead of silencing it for good.
    if (!stored || stored->isEmpty())
        return false;
    const QDateTime after = QDateTime::fromString(*stored, Qt::ISODateWithMs);
    // The comparison is strict: declined on Monday at 09:30, the reminder still holds on Tuesday
    // at 09:29 and has lapsed at 09:30.
    return after.isValid() && Clock::current().now() < after;
}

// Local time without an offset, as the reminder has always been written.
QString localDateTimeText(const QDateTime &instant)
{
    // Text without an offset is read back as local time, so the instant has to be converted before
    // it is formatted.
    return instant.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

// One listing, on the kept pinned connection of the API origin.
QCoro::Task<int> passkeyCount(ProviderContainer *container)
{
    MfaPasskeysService service(*container, nullptr);
    const PasskeyListResult listed = co_await service.listPasskeys();
    co_return listed.count;
}

} // namespace

const QString SecondPasskeyPromptHostModel::remindAfterKey =
    QStringLiteral("ra5d_second_passkey_remind_after");

SecondPasskeyPromptHostModel::SecondPasskeyPromptHostModel(QObject *parent)
    : QObject(parent)
{
}

SecondPasskeyPromptHostModel::~SecondPasskeyPromptHostModel()
{
    detach();
}

void SecondPasskeyPromptHostModel::attach(ProviderContainer &container)
{
    // The mount flag set along with this pointer is what lets check run, so a check never starts
    // with a null container.
    m_container = &container;
    m_mounted = true;
}

void SecondPasskeyPromptHostModel::detach()
{
    // A check waiting for the listing stops before its question. Once the question is up,
    // detaching no longer matters: the answer is still acted on.
    m_mounted = false;
}

void SecondPasskeyPromptHostModel::classBegin() {}

void SecondPasskeyPromptHostModel::componentComplete()
{
    // With no container the model stays unattached, and check returns without doing anything.
    ProviderContainer *container = qmlProviderContainer(this);
    if (container == nullptr)
        return;
    attach(*container);
    // Once the home it wraps is in place.
    QMetaObject::invokeMethod(this, &SecondPasskeyPromptHostModel::check, Qt::QueuedConnection);
}

bool SecondPasskeyPromptHostModel::live(const Self &self)
{
    return self && self->m_mounted;
}

void SecondPasskeyPromptHostModel::check()
{
    // A call made before attach does not use up the single run, because the mark is set only after
    // this test.
    if (!m_mounted || m_checked)
        return;
    // Marked before the coroutine starts, so a second call during the wait for the server cannot
    // start another.
    m_checked = true;
    spawn(runCheck(Self(this), m_container));
}

QCoro::Task<void> SecondPasskeyPromptHostModel::runCheck(Self self, ProviderContainer *container)
{
    // Declared outside the try block so that the answer is handled after it, where the catch below
    // does not swallow errors from enrollment.
    std::optional<SecurityAnswer> answer;
    // Runs on each way out of the check and goes through the guarded pointer, as the model may be
    // gone by then. A second call, after a failure in the question, changes nothing.
    const auto listed = [&self] {
        if (self)
            self->m_listing = false;
    };
    try {
        // Without a session there is nobody to ask about: asking would only
        // make the session guard sign out a home that is not signed in.
        if (!AuthService::isAuthenticated() || remindLaterHolds(*container)) {
            listed();
            co_return;
        }
        const int count = co_await passkeyCount(container);
        listed();
        // An account with 0 passkeys gets no offer, nor does one with 2 or more. The host may also
        // have been detached during the wait.
        if (!live(self) || count != 1)
            co_return;
        const QString message =
            tr("You currently have %1 passkey on this account. Chrome and Google Password Manager often sync "
               "passkeys across your devices. A second passkey on a phone or another browser is still useful "
               "as "
               "a spare — especially if you sometimes use device-bound keys (for example Windows Hello) that "
               "do "
               "not sync.")
                .arg(count);
        SecurityQuestion question;
        question.name = kOfferDialog;
        question.title = tr("Add another passkey?");
        question.message = message;
        question.confirmText = tr("Add another passkey");
        question.declineText = tr("Remind me later");
        // Only the two buttons lead anywhere: another outcome would neither store a reminder nor
        // open enrollment.
        question.dismissible = false;
        answer = co_await askSecurityQuestion(std::move(question));
    } catch (...) {
        // The offer is a courtesy: a failed check leaves the home as it is.
        listed();
        co_return;
    }
    if (answer == SecurityAnswer::Declined) {
        try {
            // Needs only the container, so the reminder is saved even if the model was destroyed
            // while the question was open.
            if (PreferenceStore *preferences = preferencesOf(*container))
                preferences->setString(
                    remindAfterKey, localDateTimeText(Clock::current().now().addSecs(kRemindAfterSeconds)));
        } catch (...) {
            // Unsaved, the offer simply comes back next time.
        }
    } else if (answer == SecurityAnswer::Confirmed) {
        co_await offerEnrollment(container);
    }
}

QCoro::Task<void> SecondPasskeyPromptHostModel::offerEnrollment(ProviderContainer *container)
{
    const QString message = tr(
        "This opens Cognito managed login in your system browser. Sign in there first if needed — otherwise "
        "you may see “Authentication Unsuccessful.” After a successful add, Cognito returns to that same "
        "page; "
        "close the tab and return to the app.");
    SecurityQuestion question;
    question.name = kEnrollmentDialog;
    question.title = tr("Open passkey enrollment?");
    question.message = message;
    question.confirmText = tr("Continue");
    const SecurityAnswer answer = co_await askSecurityQuestion(std::move(question));
    // Backing out here stores no reminder, so the next host to run its check may offer again.
    if (answer != SecurityAnswer::Confirmed)
        co_return;
    // Stays empty when the browser opened; both kinds of failure, a false result and an exception,
    // fill it with directions to the settings.
    QString snack;
    try {
        const bool opened = co_await openPasskeyEnrollment(*container);
        if (!opened)
            snack =
                tr("Open your system browser and add a passkey from Settings → Passkeys & authenticator.");
    } catch (...) {
        snack = tr("Unable to open passkey enrollment. Use Settings → Passkeys & authenticator.");
    }
    if (snack.isEmpty())
        co_return;
    // Looked up only now, after the waits, since the navigator may have changed or gone in the
    // meantime.
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(snack);
}

} // namespace np
