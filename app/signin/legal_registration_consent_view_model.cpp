/*
 * Runs the consent form from prefill to recorded acceptance. start() sets the fields, follows the
 * profile for those the route left blank and spawns load(); once documents are in and the form is
 * valid, submit() spawns runSubmission(), which copies the form, sends it, checks the returned ids
 * and then navigates. Both coroutines are static and hold the screen through a QPointer, so they
 * can finish after the page is gone. Submitting and signing out exclude each other through two
 * flags, and every property shares the one stateChanged signal.
 */
#include "app/signin/legal_registration_consent_view_model.h"

#include "app/account/user_role.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/platform_services_provider.h"
#include "app/session/authorized_client.h"
#include "app/session/session_expired_exception.h"
#include "app/signin/legal_screen_sign_out.h"
#include "app/signin/sign_in_diagnostics.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/platform_services.h"

#include <QUrl>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace np {
namespace {

const QString kLoadFailedPrefix = QStringLiteral("Unable to load required legal documents. ");
const QString kNotRecorded = QStringLiteral("Acceptance was not recorded. Please try again.");
const QString kAccepted = QStringLiteral("Legal agreements accepted successfully.");
const QString kNullText = QStringLiteral("null");
const QUrl kViewerDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/EulaViewerDialog.qml"));

// The ids worth calling an acceptance: a server that answered with blanks or
// the text null recorded nothing we could point to.
QStringList recordedIds(const QList<QString> &ids)
{
    QStringList kept;
    for (const QString &id : ids) {
        const QString trimmed = id.trimmed();
        // Ids are trimmed before both tests, so " a1 ", "" and "NULL" come out as just "a1".
        if (!trimmed.isEmpty() && trimmed.compare(kNullText, Qt::CaseInsensitive) != 0)
            kept.append(trimmed);
    }
    return kept;
}

// Confirms coverage for diagnostics; a failure here never undoes the
// acceptance the server already recorded.
QCoro::Task<> confirmCoverage(ProviderContainer *container, std::shared_ptr<EulaService> service,
                              qint64 identityGeneration)
{
    // Both requests are awaited inside the try, so when either fails runSubmission() still goes on
    // to its success message and navigation.
    try {
        LegalAcceptanceStatus status = co_await service->fetchAcceptanceStatus();
        const bool covered = co_await service->statusCoversBundledDocuments(std::move(status));
        if (covered) {
            // Nothing here waits for diagnostics to take it.
            std::shared_ptr<SignInDiagnostics> diagnostics = container->read(signInDiagnosticsProvider);
            auto confirm = [diagnostics, identityGeneration]() -> QCoro::Task<void> {
                auto confirming = diagnostics->setLegalCoverageConfirmed(identityGeneration);
                co_await std::move(confirming);
            };
            // A lambda's captures live in the lambda object, not in the coroutine's frame. The
            // lambda is therefore handed over uncalled; calling it here would leave the coroutine
            // using captures that die when this function returns.
            spawn(std::move(confirm));
        }
    } catch (...) {
    }
}

} // namespace

LegalRegistrationConsentViewModel::LegalRegistrationConsentViewModel(QObject *parent)
    : QObject(parent)
{
}

LegalRegistrationConsentViewModel::~LegalRegistrationConsentViewModel() = default;

std::shared_ptr<EulaService> LegalRegistrationConsentViewModel::service()
{
    // Built on first use and then reused, so loading and submitting work on the same object.
    // Without a container this throws, which start() turns into the error text.
    if (!m_service) {
        // Shared with the work the screen starts, which may outlive it.
        ProviderContainer *container = qmlProviderContainer(this);
        if (container == nullptr)
            throw std::logic_error("the consent screen has no state container");
        m_service = std::make_shared<EulaService>(*container->read(authorizedClientProvider),
                                                  *container->read(platformServicesProvider)->preferences);
    }
    return m_service;
}

void LegalRegistrationConsentViewModel::start(const QString &initialName, const QString &initialTitle,
                                              bool returnsResult)
{
    m_name = initialName.trimmed();
    m_title = initialTitle.trimmed();
    // Blank after trimming means the route gave nothing: for start("  ", " Manager ", false) the
    // name follows the profile and the title stays "Manager". Both flags must be set before
    // followProfile() reads them.
    m_nameFromProfile = m_name.isEmpty();
    m_titleFromProfile = m_title.isEmpty();
    m_organization.clear();
    m_returnsResult = returnsResult;
    m_loading = true;
    m_error.clear();
    std::shared_ptr<EulaService> eula;
    try {
        eula = service();
    } catch (...) {
        m_loading = false;
        m_error = kLoadFailedPrefix + ApiException::userMessage(std::current_exception());
    }
    followProfile();
    emit stateChanged();
    if (eula)
        spawn(load(QPointer<LegalRegistrationConsentViewModel>(this), std::move(eula)));
}

void LegalRegistrationConsentViewModel::followProfile()
{
    // The screen often opens straight after sign-in, before the profile has
    // loaded.
    ProviderContainer *container = qmlProviderContainer(this);
    if (container == nullptr || (!m_nameFromProfile && !m_titleFromProfile))
        return;
    m_profileSubscription =
        container->listen(userProfileProvider, [this](const UserProfileValue &,
                                                      const UserProfileValue &next) { prefillFrom(next); });
    // A profile that loaded earlier is applied at once; the listener covers one that arrives or
    // changes later.
    prefillFrom(container->read(userProfileProvider)->state());
}

void LegalRegistrationConsentViewModel::prefillFrom(const UserProfileValue &profile)
{
    if (!profile.hasData() || !*profile.value())
        return;
    const UserProfile &user = **profile.value();
    bool changed = false;
    // The flags are read on each update, not when the subscription is made, so a field the user
    // has edited in the meantime is left alone. Comparing first means an unchanged profile sends
    // no signal.
    if (m_nameFromProfile && m_name != user.name.trimmed()) {
        m_name = user.name.trimmed();
        changed = true;
    }
    if (m_titleFromProfile && m_title != userRoleDisplayLabel(user.activeRole)) {
        m_title = userRoleDisplayLabel(user.activeRole);
        changed = true;
    }
    if (changed)
        emit stateChanged();
}

QCoro::Task<> LegalRegistrationConsentViewModel::load(QPointer<LegalRegistrationConsentViewModel> screen,
                                                      std::shared_ptr<EulaService> service)
{
    // The failure is kept rather than handled in the catch block, so one check of the screen
    // covers both outcomes.
    std::exception_ptr failure;
    QList<LegalDocumentAsset> documents;
    try {
        documents = co_await service->loadBundledLegalDocuments();
    } catch (...) {
        failure = std::current_exception();
    }
    if (screen.isNull())
        co_return;
    screen->m_loading = false;
    if (failure)
        screen->m_error = kLoadFailedPrefix + ApiException::userMessage(failure);
    else
        screen->m_documents = std::move(documents);
    emit screen->stateChanged();
}

void LegalRegistrationConsentViewModel::submit()
{
    // QML can call this whatever the button shows, so the conditions of canSubmit() are tested
    // again here.
    if (!formValid() || m_submitting || m_signingOut)
        return;
    // Raised before the coroutine starts, so a second press is refused until runSubmission()
    // lowers it.
    m_submitting = true;
    m_error.clear();
    emit stateChanged();
    // Documents reach m_documents only through load(), which start() runs with the service it
    // made, so a valid form means service() returns the existing object here.
    spawn(runSubmission(QPointer<LegalRegistrationConsentViewModel>(this), service()));
}

QCoro::Task<>
LegalRegistrationConsentViewModel::runSubmission(QPointer<LegalRegistrationConsentViewModel> screen,
                                                 std::shared_ptr<EulaService> service)
{
    // Read before anything is awaited: coverage belongs to the identity that
    // pressed the button.
    ProviderContainer *container = qmlProviderContainer(screen.data());
    // The -1 never reaches confirmCoverage(): without a container the try block below throws, and
    // coverage is confirmed only after success.
    const qint64 identityGeneration =
        container != nullptr
            ? container->read(identityRegistryProvider)->captureIdentityBinding().generation()
            : -1;
    // The form is copied while the screen is certainly there. Edits made during the request, or
    // the page closing, then cannot change what is sent.
    const QString name = screen->m_name.trimmed();
    const QString title = screen->m_title.trimmed();
    const QString organization = screen->m_organization.trimmed();
    const LegalAuthorityBasis basis = screen->m_authorityBasis;
    const QList<LegalDocumentAsset> documents = screen->m_documents;
    const bool returnsResult = screen->m_returnsResult;
    const bool coveredEntity = basis == LegalAuthorityBasis::selfCoveredEntity;

    std::exception_ptr failure;
    bool notRecorded = false;
    try {
        if (container == nullptr)
            throw SessionExpiredException();
        const LegalAcceptanceResult result = co_await service->submitRegistrationAcceptance(
            name, title, basis, documents, coveredEntity, organization);
        // A reply without an exception is not enough: ids such as {"null", " "} filter down to an
        // empty list and count as not recorded.
        notRecorded = recordedIds(result.acceptanceIds).isEmpty();
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure && !notRecorded) {
        co_await confirmCoverage(container, service, identityGeneration);
        // Checked again because confirmCoverage() awaited; with the screen gone there is neither a
        // message nor navigation.
        if (screen.isNull())
            co_return;
        AppNavigator *navigator = appNavigatorKey();
        if (navigator != nullptr) {
            navigator->showSnackBar(kAccepted);
            // A waiting caller gets true and decides what follows; otherwise home replaces every
            // route, so going back cannot reopen the form.
            if (returnsResult)
                navigator->pop(QVariant(true));
            else
                spawn(navigator->pushNamedAndRemoveUntil(route::home, AppNavigator::removeAll()));
        }
    } else if (screen) {
        if (notRecorded)
            screen->m_error = kNotRecorded;
        else if (!isSessionExpired(failure)) // the guard has signed out already
            screen->m_error = ApiException::userMessage(failure);
    }

    // Reached after navigation too, which may have destroyed the screen.
    if (screen.isNull())
        co_return;
    screen->m_submitting = false;
    emit screen->stateChanged();
}

void LegalRegistrationConsentViewModel::backToLogin()
{
    // A sign-out during a submission would end the session the request depends on, and submit()
    // refuses in turn once signing out has begun.
    if (m_submitting || m_signingOut)
        return;
    m_signingOut = true;
    emit stateChanged();
    // No live session stays behind the sign-in screen on a shared device.
    spawn(landAfter(signOutFromLegalScreen(qmlProviderContainer(this), QPointer<QObject>(this))));
}

void LegalRegistrationConsentViewModel::openDocument(int index)
{
    AppNavigator *navigator = appNavigatorKey();
    // The index comes from QML: with two documents only 0 and 1 pass, and 2 or -1 is ignored.
    if (navigator == nullptr || index < 0 || index >= m_documents.size())
        return;
    const LegalDocumentAsset &document = m_documents.at(index);
    const QVariantMap properties{{QStringLiteral("title"), documentDialogTitle(document)},
                                 {QStringLiteral("markdown"), document.markdown}};
    spawn(navigator->showDialog(kViewerDialog, properties));
}

QString LegalRegistrationConsentViewModel::documentDialogTitle(const LegalDocumentAsset &document)
{
    return document.title + QStringLiteral(" (v") + document.version + QLatin1Char(')');
}

QVariantList LegalRegistrationConsentViewModel::documentsForView() const
{
    QVariantList list;
    for (const LegalDocumentAsset &document : m_documents) {
        list.append(QVariantMap{{QStringLiteral("title"), document.title},
                                {QStringLiteral("version"), document.version},
                                {QStringLiteral("dialogTitle"), documentDialogTitle(document)}});
    }
    return list;
}

void LegalRegistrationConsentViewModel::setAgreed(bool agreed)
{
    // Writing the present value sends no signal, which keeps a two-way binding from feeding back
    // on itself.
    if (m_agreed == agreed)
        return;
    m_agreed = agreed;
    emit stateChanged();
}

void LegalRegistrationConsentViewModel::setAuthorized(bool authorized)
{
    if (m_authorized == authorized)
        return;
    m_authorized = authorized;
    emit stateChanged();
}

void LegalRegistrationConsentViewModel::setAuthorityBasis(const QString &value)
{
    const std::optional<LegalAuthorityBasis> basis = legalAuthorityBasisFromValue(value);
    if (!basis || *basis == m_authorityBasis)
        return;
    m_authorityBasis = *basis;
    emit stateChanged();
}

void LegalRegistrationConsentViewModel::setAcceptingPartyName(const QString &name)
{
    // What the user typed, a cleared field included, is never replaced.
    m_nameFromProfile = false;
    // The flag is dropped before this test, so typing exactly what the profile supplied still
    // counts as the user's own text.
    if (m_name == name)
        return;
    // Stored as typed; formValid() and runSubmission() trim their own copies, so blanks alone do
    // not pass as a name.
    m_name = name;
    emit stateChanged();
}

void LegalRegistrationConsentViewModel::setAcceptingPartyTitle(const QString &title)
{
    m_titleFromProfile = false;
    if (m_title == title)
        return;
    m_title = title;
    emit stateChanged();
}

void LegalRegistrationConsentViewModel::setOrganizationName(const QString &organization)
{
    if (m_organization == organization)
        return;
    m_organization = organization;
    emit stateChanged();
}

bool LegalRegistrationConsentViewModel::formValid() const
{
    // The organization is not required. An empty document list, or a load still running, blocks
    // the form, so nobody accepts agreements that were not loaded.
    return m_agreed && m_authorized && !m_name.trimmed().isEmpty() && !m_title.trimmed().isEmpty()
           && !m_loading && !m_documents.isEmpty();
}

QString LegalRegistrationConsentViewModel::submitButtonText() const
{
    return m_submitting ? QStringLiteral("Submitting...") : QStringLiteral("I Agree & Create Account");
}

} // namespace np
