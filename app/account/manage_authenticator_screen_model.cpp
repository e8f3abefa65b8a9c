/*
 * Drives a page for setting up an authenticator app and for listing, adding and removing passkeys.
 * An action checks that the model is mounted and spawns a static coroutine that does the waiting.
 * After its request, each coroutine returns if the page has gone, and otherwise lowers its busy
 * flag where it has one, stores the outcome and emits changed(). attach must come before these
 * actions, as it supplies the container and the HTTP client, and detach ends their use.
 * Authenticator setup takes two steps: startSetup yields the QR matrix, then confirm sends the
 * typed code.
 */
#include "app/account/manage_authenticator_screen_model.h"

#include "app/account/passkey_enrollment.h"
#include "app/account/security_dialogs.h"
#include "app/net/pinned_http_client.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/session/session_expired_exception.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/microtask.h"
#include "foundation/spawn.h"

#include <QRegularExpression>
#include <QVariantMap>

#include <stdexcept>
#include <utility>

namespace np {
namespace {

const QString kLoadContext = QStringLiteral("Unable to load passkeys");
const QString kStartContext = QStringLiteral("Unable to start authenticator setup");
const QString kConfirmContext = QStringLiteral("Unable to confirm authenticator");
const QString kOpenContext = QStringLiteral("Unable to open passkey enrollment");
const QString kRemoveContext = QStringLiteral("Unable to remove passkey");
const QString kIncompleteSetup = QStringLiteral("Authenticator setup response was incomplete");
const QString kAddDialog = QStringLiteral("openPasskeyEnrollmentDialog");
const QString kRemoveDialog = QStringLiteral("removePasskeyDialog");

// Expects trimmed text: '$' also matches before a final line break, so untrimmed input could pass
// with one.
bool isSixDigits(const QString &code)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{6}$"));
    return digits.match(code).hasMatch();
}

QString shownName(const PasskeyCredentialSummary &passkey)
{
    return passkey.friendlyName.value_or(QString());
}

} // namespace

const QString ManageAuthenticatorScreenModel::codeFormatMessage =
    QStringLiteral("Enter the 6-digit code from your authenticator app.");

ManageAuthenticatorScreenModel::ManageAuthenticatorScreenModel(QObject *parent)
    : QObject(parent)
{
}

ManageAuthenticatorScreenModel::~ManageAuthenticatorScreenModel()
{
    detach();
}

void ManageAuthenticatorScreenModel::attach(ProviderContainer &container)
{
    if (m_mounted)
        return;
    m_container = &container;
    m_client = PinnedHttpClient::create();
    m_mounted = true;
}

void ManageAuthenticatorScreenModel::detach()
{
    if (!m_mounted)
        return;
    // Goes down before the client is closed, so a request that ends because of the close finds the
    // model not live and writes nothing.
    m_mounted = false;
    // Leaving the screen drops the enrolment in progress with it.
    m_qr = {};
    if (m_client)
        m_client->close();
    m_client.reset();
}

void ManageAuthenticatorScreenModel::classBegin() {}

void ManageAuthenticatorScreenModel::componentComplete()
{
    ProviderContainer *container = qmlProviderContainer(this);
    // Without a container the model stays unmounted, and loading, setup and passkey actions return
    // at their first check.
    if (container == nullptr)
        return;
    attach(*container);
    // The list loads once the page is in place, not while it is being built.
    QMetaObject::invokeMethod(this, &ManageAuthenticatorScreenModel::loadPasskeys, Qt::QueuedConnection);
}

void ManageAuthenticatorScreenModel::setCode(const QString &code)
{
    // Equal text is not announced again, so a field that writes its own text back does not start a
    // round of updates.
    if (code == m_code)
        return;
    m_code = code;
    emit codeChanged();
}

QString ManageAuthenticatorScreenModel::passkeyCountText() const
{
    // Before the first successful load there is no result, and the text reads as for zero.
    const int count = m_passkeys ? m_passkeys->count : 0;
    if (count <= 0)
        return tr("No passkeys registered yet.");
    if (count == 1)
        return tr("%1 passkey on this account.").arg(count);
    return tr("%1 passkeys on this account.").arg(count);
}

QVariantList ManageAuthenticatorScreenModel::passkeys() const
{
    QVariantList list;
    if (!m_passkeys)
        return list;
    // A passkey without a name gets the general title, one without a date an empty text. The
    // credentialId in the row is what removePasskey looks up.
    for (const PasskeyCredentialSummary &passkey : m_passkeys->credentials) {
        const QString name = shownName(passkey);
        const QString created = passkey.createdAt.value_or(QString());
        list.append(QVariantMap{
            {QStringLiteral("credentialId"), passkey.credentialId},
            {QStringLiteral("title"), name.isEmpty() ? tr("Passkey") : name},
            {QStringLiteral("addedText"), created.isEmpty() ? QString() : tr("Added %1").arg(created)}});
    }
    return list;
}

QString ManageAuthenticatorScreenModel::setupButtonText() const
{
    if (m_startingSetup)
        return tr("Starting…");
    return hasSetupUri() ? tr("Generate a new QR code") : tr("Set up authenticator");
}

QString ManageAuthenticatorScreenModel::confirmButtonText() const
{
    return m_confirming ? tr("Confirming…") : tr("Confirm authenticator");
}

QString ManageAuthenticatorScreenModel::addPasskeyButtonText() const
{
    return m_openingPasskeyPage ? tr("Opening…") : tr("Add a passkey in browser");
}

// To be asked after a wait and before the model is touched: it may be destroyed, or still exist
// but be detached, with its client already gone.
bool ManageAuthenticatorScreenModel::live(const Self &self)
{
    return self && self->m_mounted;
}

// Dereferences the container, so attach must have run.
MfaPasskeysService ManageAuthenticatorScreenModel::service() const
{
    return MfaPasskeysService(*m_container, m_client);
}

// Throwing the failure again lets the handlers sort it by type. An expired session leaves
// m_errorText as it was; for the rest, the empty catch lets control go on to the sanitized text.
void ManageAuthenticatorScreenModel::showFailure(const std::exception_ptr &failure, const QString &context)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        // The session guard has signed the user out; there is nothing to say here.
        return;
    } catch (...) {
    }
    m_errorText = sanitizeErrorForDisplay(failure, context);
}

void ManageAuthenticatorScreenModel::loadPasskeys()
{
    if (!m_mounted || m_loadingPasskeys)
        return;
    m_loadingPasskeys = true;
    emit changed();
    // A QCoro task runs at once up to its first wait, so runLoad reaches service() while the model
    // is still known to be mounted.
    spawn(runLoad(Self(this)));
}

// Static and given Self instead of this, since the model can be destroyed while the answer is on
// its way.
QCoro::Task<void> ManageAuthenticatorScreenModel::runLoad(Self self)
{
    std::exception_ptr failure;
    std::optional<PasskeyListResult> result;
    try {
        MfaPasskeysService passkeys = self->service();
        result = co_await passkeys.listPasskeys();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!live(self))
        co_return;
    self->m_loadingPasskeys = false;
    // On failure m_passkeys is left alone, so the list from an earlier load stays on show.
    if (failure)
        self->showFailure(failure, kLoadContext);
    else
        self->m_passkeys = std::move(result);
    emit self->changed();
}

void ManageAuthenticatorScreenModel::startSetup()
{
    if (!m_mounted || m_startingSetup)
        return;
    m_startingSetup = true;
    m_errorText.clear();
    m_successText.clear();
    // The old picture and the typed code go before the request is sent, as both belong to the
    // earlier setup; if the request fails, neither comes back.
    m_qr = {};
    setCode(QString());
    emit changed();
    spawn(runStart(Self(this)));
}

QCoro::Task<void> ManageAuthenticatorScreenModel::runStart(Self self)
{
    std::exception_ptr failure;
    QrCodeMatrix matrix;
    try {
        MfaPasskeysService factors = self->service();
        QString uri = co_await factors.startAuthenticatorSetup();
        if (uri.isEmpty())
            throw std::runtime_error(kIncompleteSetup.toStdString());
        // The matrix stays local until the model is known to be live. The URI is needed only to
        // build it, so this string is overwritten with zeros right after.
        matrix = QrCodeMatrix::encode(uri);
        uri.fill(QChar(0));
        if (matrix.isEmpty())
            throw std::runtime_error(kIncompleteSetup.toStdString());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!live(self))
        co_return;
    self->m_startingSetup = false;
    if (failure)
        self->showFailure(failure, kStartContext);
    else
        self->m_qr = std::move(matrix);
    emit self->changed();
}

void ManageAuthenticatorScreenModel::confirm()
{
    if (!m_mounted || m_confirming || !hasSetupUri())
        return;
    // " 123456 " passes once trimmed, while "12345" or "12a456" ends here with the format message
    // and no request.
    const QString code = m_code.trimmed();
    if (!isSixDigits(code)) {
        m_errorText = codeFormatMessage;
        emit changed();
        return;
    }
    m_confirming = true;
    m_errorText.clear();
    m_successText.clear();
    emit changed();
    // The code is passed as a copy, so typing on while the request runs does not change what is
    // sent.
    spawn(runConfirm(Self(this), code));
}

QCoro::Task<void> ManageAuthenticatorScreenModel::runConfirm(Self self, QString code)
{
    std::exception_ptr failure;
    try {
        MfaPasskeysService factors = self->service();
        co_await factors.confirmAuthenticator(code);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!live(self))
        co_return;
    self->m_confirming = false;
    // On failure the QR code and the typed text remain for another try; only success clears them.
    if (failure) {
        self->showFailure(failure, kConfirmContext);
    } else {
        self->m_successText = tr("Authenticator updated. Sign-ins will use the new authenticator app.");
        self->m_qr = {};
        self->setCode(QString());
    }
    emit self->changed();
}

void ManageAuthenticatorScreenModel::addPasskey()
{
    if (!m_mounted || m_openingPasskeyPage)
        return;
    spawn(runAdd(Self(this)));
}

QCoro::Task<void> ManageAuthenticatorScreenModel::runAdd(Self self)
{
    const QString message = tr(
        "This opens sign-in in your system browser. You must already be signed in to Nolder Parvex in that "
        "same browser — otherwise the page redirects and you will see “Authentication Unsuccessful,” even "
        "though nothing went wrong with the app.\n\nAfter a successful passkey add, you return to that same "
        "page. You can close the browser tab and return here.");
    SecurityQuestion question;
    question.name = kAddDialog;
    question.title = tr("Open passkey enrollment?");
    question.message = message;
    question.confirmText = tr("Continue");
    const SecurityAnswer answer = co_await askSecurityQuestion(std::move(question));
    // The busy flag goes up only after the answer, so a second call can get as far as its own
    // question. Checking the flag again here lets just one of them open the page.
    if (answer != SecurityAnswer::Confirmed || !live(self) || self->m_openingPasskeyPage)
        co_return;
    self->m_openingPasskeyPage = true;
    self->m_errorText.clear();
    emit self->changed();

    std::exception_ptr failure;
    bool opened = false;
    try {
        // Two bad outcomes are told apart: an exception goes through showFailure, while a plain
        // false gets its own text about the browser.
        opened = co_await openPasskeyEnrollment(*self->m_container);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!live(self))
        co_return;
    self->m_openingPasskeyPage = false;
    if (failure)
        self->showFailure(failure, kOpenContext);
    else if (!opened)
        self->m_errorText =
            tr("Could not open your system browser. Open the passkey page from a desktop browser "
               "while signed in.");
    emit self->changed();
}

void ManageAuthenticatorScreenModel::removePasskey(const QString &credentialId)
{
    if (!m_mounted || !m_passkeys)
        return;
    for (const PasskeyCredentialSummary &passkey : m_passkeys->credentials) {
        if (passkey.credentialId == credentialId) {
            // The coroutine gets its own copy of the entry, because a reload can replace
            // m_passkeys while the question is open. The loop is left at once for the same reason.
            // An id that is not in the list does nothing.
            spawn(runRemove(Self(this), passkey));
            return;
        }
    }
}

QCoro::Task<void> ManageAuthenticatorScreenModel::runRemove(Self self, PasskeyCredentialSummary passkey)
{
    const QString name = shownName(passkey);
    const QString message = name.isEmpty() ? tr("Remove this passkey from this account?")
                                           : tr("Remove “%1” from this account?").arg(name);
    SecurityQuestion question;
    question.name = kRemoveDialog;
    question.title = tr("Remove passkey?");
    question.message = message;
    question.confirmText = tr("Remove");
    const SecurityAnswer answer = co_await askSecurityQuestion(std::move(question));
    if (answer != SecurityAnswer::Confirmed || !live(self))
        co_return;

    std::exception_ptr failure;
    try {
        MfaPasskeysService passkeys = self->service();
        co_await passkeys.deletePasskey(passkey.credentialId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!live(self))
        co_return;
    if (failure) {
        self->showFailure(failure, kRemoveContext);
        emit self->changed();
        co_return;
    }
    self->m_successText = tr("Passkey removed.");
    emit self->changed();
    // The removed row is not taken out of m_passkeys here; it goes when this reload brings a new
    // list.
    self->loadPasskeys();
}

void ManageAuthenticatorScreenModel::goBack()
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

} // namespace np
