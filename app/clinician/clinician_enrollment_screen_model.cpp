/*
 * Runs the clinician setup screen for the identity that was signed in when start ran. start
 * captures that identity, builds the controller from the container's services and connects it;
 * from then on a controller change comes back as changed(), and the getters work out afresh which
 * parts of the page show. Before start there is no controller, so getters and actions test for it.
 * Actions that leave the page or write to support first check that the captured identity is still
 * the current one.
 */
#include "app/clinician/clinician_enrollment_screen_model.h"

#include "app/account/product_website.h"
#include "app/clinician/clinician_enrollment.h"
#include "app/clinician/clinician_enrollment_controller.h"
#include "app/clinician/clinician_enrollment_service.h"
#include "app/clinician/clinician_enrollment_session.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/platform_services_provider.h"
#include "app/signin/sign_out_to_login.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/provider.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/platform_services.h"
#include "platform/url_launcher.h"

#include <QVariantMap>

#include <utility>

namespace np {

namespace {

using Phase = ClinicianSetupPhase;
using Step = ClinicianEnrollmentRequiredStep;

// Does nothing when there is no navigator. The navigation is spawned, so callers go on without
// waiting for it.
void replaceEveryPage(const QString &route)
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamedAndRemoveUntil(route, AppNavigator::removeAll()));
}

// Outlives the screen, which the sign-in route replaces: it holds nothing of
// it but the application's container. The sign-out starts before the
// signed-in state is cleared and the pages go, and only its end is awaited
// afterwards; how it ended changes nothing for a user already at sign-in.
QCoro::Task<> signOutToLogin(ProviderContainer *container)
{
    // The container is a raw pointer used after the call has begun, so it must outlive this task
    // as well as the screen.
    QCoro::Task<bool> ending = endStoredSession(container, false);
    container->read(authStateProvider)->logout();
    replaceEveryPage(QString(route::login));
    co_await std::move(ending);
}

} // namespace

const QUrl ClinicianEnrollmentScreenModel::supportDialogUrl(
    QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/ClinicianSupportDialog.qml"));

ClinicianEnrollmentScreenModel::ClinicianEnrollmentScreenModel(QObject *parent)
    : QObject(parent)
{
}

ClinicianEnrollmentScreenModel::~ClinicianEnrollmentScreenModel()
{
    // Disconnecting first keeps a state change raised by dispose from reaching a model that is
    // being destroyed.
    if (m_controller) {
        m_controller->disconnect(this);
        m_controller->dispose();
    }
}

void ClinicianEnrollmentScreenModel::classBegin() {}

void ClinicianEnrollmentScreenModel::componentComplete()
{
    // QML has set the declared properties by now, so hasClinicalHome is known before start passes
    // it on. Without a container the model stays unstarted.
    if (ProviderContainer *container = qmlProviderContainer(this))
        start(*container);
}

void ClinicianEnrollmentScreenModel::start(ProviderContainer &container)
{
    // A second call is ignored, even with another container, so the captured owner and the
    // controller stay paired.
    if (m_started)
        return;
    m_started = true;
    m_container = &container;
    m_identity = container.read(identityRegistryProvider);
    m_owner = m_identity->captureIdentityBinding();
    // Both stay alive while the screen shows: the adapter and the client
    // belong to this identity's setup.
    m_sessionSubscription = container.watch(clinicianEnrollmentSessionProvider);
    m_apiSubscription = container.watch(clinicianEnrollmentApiProvider);

    const std::optional<AccountPersonaState> &personaState =
        container.read(authStateProvider)->state().personaState();
    // The callback below holds its own share of the registry, so it does not depend on this
    // model's lifetime.
    const std::shared_ptr<IdentityRegistry> identity = m_identity;
    ClinicianEnrollmentController::Dependencies dependencies{
        .api = container.read(clinicianEnrollmentApiProvider),
        .session = container.read(clinicianEnrollmentSessionProvider),
        .hasClinicalHome = m_hasClinicalHome,
        .invalidations = ClinicianEnrollmentController::localAuthInvalidationsOf(*identity),
        .isCurrentIdentity =
            [identity](const AuthIdentityBinding &binding) { return identity->isCurrentIdentity(binding); },
        // Without a persona state the account is in no mode setup serves:
        // the controller ends in its fail-closed phase.
        .persona = personaState ? personaState->activePersona : AccountPersona::admin,
        .owner = *m_owner,
    };
    m_controller = std::make_unique<ClinicianEnrollmentController>(std::move(dependencies));
    connect(m_controller.get(), &ClinicianEnrollmentController::stateChanged, this,
            &ClinicianEnrollmentScreenModel::onControllerChanged);
    // Announces the controller property, null until now. The connection is already made, so state
    // changes raised by initialize() reach onControllerChanged.
    emit changed();
    m_controller->initialize();
}

void ClinicianEnrollmentScreenModel::onControllerChanged()
{
    const Phase phase = m_controller->setupPhase();
    // In these phases the requirements have to be reported ready again before the form is enabled.
    // The field is set directly so that one changed() covers both this and the new phase.
    if (phase == Phase::restricted || phase == Phase::signIn)
        m_requirementsReady = false;
    emit changed();
}

void ClinicianEnrollmentScreenModel::setHasClinicalHome(bool hasClinicalHome)
{
    // The controller is made once, with what was known then.
    if (m_started || hasClinicalHome == m_hasClinicalHome)
        return;
    m_hasClinicalHome = hasClinicalHome;
    emit changed();
}

void ClinicianEnrollmentScreenModel::setRequirementsReady(bool ready)
{
    if (ready == m_requirementsReady)
        return;
    m_requirementsReady = ready;
    emit changed();
}

bool ClinicianEnrollmentScreenModel::showsChild() const
{
    if (!m_hasClinicalHome || !m_controller)
        return false;
    const Phase phase = m_controller->setupPhase();
    return phase == Phase::ready || phase == Phase::existingClinical;
}

bool ClinicianEnrollmentScreenModel::cardShown() const
{
    if (!m_controller)
        return false;
    const auto &state = m_controller->state();
    if (state.phase == Phase::details)
        return true;
    if (state.phase != Phase::requiredStep)
        return false;
    // Steps email, signIn and support show no card. A requiredStep phase that names no step does
    // show it.
    return !state.requiredStep || *state.requiredStep == Step::details || *state.requiredStep == Step::phone
           || *state.requiredStep == Step::agreements;
}

bool ClinicianEnrollmentScreenModel::detailsBuilt() const
{
    if (m_hasClinicalHome || !m_controller)
        return false;
    // The other phases keep the area built even when detailsShown is false: in phase retry it is
    // built but hidden.
    const Phase phase = m_controller->setupPhase();
    return phase != Phase::signIn && phase != Phase::restricted && phase != Phase::patient;
}

bool ClinicianEnrollmentScreenModel::detailsShown() const
{
    if (!detailsBuilt())
        return false;
    const auto &state = m_controller->state();
    // An empty requiredStep does not equal Step::details, so a requiredStep phase without a step
    // shows the card but not the details.
    return state.phase == Phase::details
           || (state.phase == Phase::requiredStep && state.requiredStep == Step::details);
}

bool ClinicianEnrollmentScreenModel::formEnabled() const
{
    // detailsShown is tested first because it is true only with a controller, which the last test
    // dereferences.
    return detailsShown() && m_requirementsReady && !m_controller->busy();
}

bool ClinicianEnrollmentScreenModel::panelBusy() const
{
    return m_signingOut || (m_controller && m_controller->busy());
}

bool ClinicianEnrollmentScreenModel::canContinue() const
{
    // Readiness counts only while the card shows. With step phone and requirements not ready this
    // is false; in phase retry it is true.
    return cardShown() ? m_requirementsReady : true;
}

QString ClinicianEnrollmentScreenModel::supportAddress()
{
    return supportEmail();
}

QUrl ClinicianEnrollmentScreenModel::supportMailUrl()
{
    const QString address = supportEmail();
    // Returns an empty URL rather than a bare "mailto:", which lets support() go straight to the
    // dialog.
    if (address.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    return url;
}

bool ClinicianEnrollmentScreenModel::ownerCurrent() const
{
    // False before start, as no owner has been captured yet.
    return m_owner && m_identity && m_identity->isCurrentIdentity(*m_owner);
}

void ClinicianEnrollmentScreenModel::retry()
{
    if (m_controller)
        m_controller->retry();
}

void ClinicianEnrollmentScreenModel::open()
{
    if (!m_controller)
        return;
    // A patient account has nothing to open here: its own home does.
    if (m_controller->setupPhase() == Phase::patient) {
        // During a sign-out the pages are already being replaced by the sign-in route, so a second
        // replacement is refused.
        if (!m_signingOut && ownerCurrent())
            replaceEveryPage(QString(route::patientHome));
        return;
    }
    m_controller->openWorkspace();
}

void ClinicianEnrollmentScreenModel::checkStatus()
{
    if (m_controller)
        m_controller->checkStatus();
}

void ClinicianEnrollmentScreenModel::support()
{
    if (!m_container || !ownerCurrent())
        return;
    // Stays false when there is no address, no launcher, a refused launch or an exception; each of
    // these leads to the dialog.
    bool opened = false;
    const QUrl mail = supportMailUrl();
    if (mail.isValid() && !mail.isEmpty()) {
        try {
            const std::shared_ptr<PlatformServices> services = m_container->read(platformServicesProvider);
            if (services && services->urlLauncher)
                opened = services->urlLauncher->open(mail, UrlLauncher::LaunchMode::ExternalApplication);
        } catch (...) {
            opened = false;
        }
    }
    // The identity is checked a second time because it may have changed while the mail program was
    // being opened.
    if (opened || !ownerCurrent())
        return;
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->showDialog(supportDialogUrl, {{QStringLiteral("address"), supportEmail()}}));
}

void ClinicianEnrollmentScreenModel::signIn()
{
    if (m_signingOut || !m_container)
        return;
    // There are three cases: the owner is still current and is signed out, nobody is signed in and
    // only the route changes, or another user is signed in and nothing happens.
    if (ownerCurrent()) {
        // The controller is invalidated before the sign-out starts. m_signingOut then stays true,
        // so panelBusy() holds and further calls return at the top.
        m_controller->invalidate();
        m_signingOut = true;
        emit changed();
        spawn(signOutToLogin(m_container));
        return;
    }
    // Someone else signed in meanwhile: their session is not this screen's
    // to end.
    if (!m_container->read(authStateProvider)->state().isAuthenticated())
        replaceEveryPage(QString(route::login));
}

void ClinicianEnrollmentScreenModel::rejectAccess(const QString &kind)
{
    if (m_controller)
        m_controller->rejectAccountAccess(kind);
}

void ClinicianEnrollmentScreenModel::submit(const QVariant &details)
{
    // A variant of another type is ignored rather than submitted as default-constructed details.
    if (!m_controller || !details.canConvert<ClinicianProfessionalDetails>())
        return;
    m_controller->submit(details.value<ClinicianProfessionalDetails>());
}

} // namespace np
