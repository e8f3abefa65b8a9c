/*
 * Drives the navigation drawer: it builds the entries from the signed-in state, keeps the version
 * line current and carries out the entry the user picks. Once the QML item is complete it attaches
 * to the provider container, subscribes to the auth state and the version, and signals the view
 * only when a value differs. An activated entry first asks the drawer to close and then navigates,
 * with errors caught before they reach QML. Signing out runs in a free coroutine, because it can
 * outlast the drawer.
 */
#include "app/clinician/app_drawer_controller.h"

#include "app/account/app_version_text.h"
#include "app/account/product_website.h"
#include "app/clinician/clinician_pages.h"
#include "app/identity/auth_state_notifier.h"
#include "app/net/platform_services_provider.h"
#include "app/signin/sign_out_to_login.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/error_scope.h"
#include "foundation/microtask.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"
#include "platform/platform_services.h"
#include "platform/url_launcher.h"

#include <QVariantMap>

#include <stdexcept>

namespace np {

namespace {

const QString kVersionLoading = QStringLiteral("Version loading...");
// Already percent-encoded, since it is set as the query of the mail address without further
// encoding.
const QString kSecurityReportSubject =
    QStringLiteral("subject=Security%20%E2%80%94%20vulnerability%20report");
const QString kLoggedOutLocally =
    QStringLiteral("Logged out locally. Connect to the internet before signing in again.");
const QString kPatientDrawer = QStringLiteral("patient_drawer");
const QString kClinicianDrawer = QStringLiteral("clinician_drawer");

const QUrl kPlaceholderPage(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml"));
const QUrl
    kFeedbackDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/FeedbackPlaceholderDialog.qml"));
const QUrl kLogoutDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/LogoutConfirmDialog.qml"));

// The entries' keys: what the view names its items after and hands back.
const QString kPatientPortal = QStringLiteral("patient-portal");
const QString kDashboard = QStringLiteral("dashboard");
const QString kPatients = QStringLiteral("patients");
const QString kReports = QStringLiteral("reports");
const QString kCalendar = QStringLiteral("calendar");
const QString kAuditDashboard = QStringLiteral("audit-dashboard");
const QString kSettings = QStringLiteral("settings");
const QString kAbout = QStringLiteral("about");
const QString kSendFeedback = QStringLiteral("send-feedback");
const QString kReportSecurityIssue = QStringLiteral("report-security-issue");
const QString kMySubmissions = QStringLiteral("my-submissions");
const QString kLogout = QStringLiteral("logout");

// One row of the drawer as a map, so that QML can read its fields by name. The key is what comes
// back to activate().
QVariantMap entry(const QString &key, const QString &text, const char *icon, bool dividerBefore = false)
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("text"), text},
            {QStringLiteral("icon"), QString::fromLatin1(icon)},
            {QStringLiteral("dividerBefore"), dividerBefore}};
}

// Asks before ending the session; the flow outlives the drawer and its page,
// so it holds nothing of theirs but the application's container.
QCoro::Task<> confirmAndSignOut(ProviderContainer *container)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    // A dialog closed without an answer gives an invalid variant, which converts to false, so the
    // session ends only on a clear yes.
    const QVariant answer = co_await navigator->showDialog(kLogoutDialog);
    if (!answer.toBool())
        co_return;
    // The container pointer is passed on as it came, and is null when the drawer was never
    // attached to one.
    const bool finished = co_await endStoredSession(container, true);
    const Landing landing = signInAfterSignOut(container, finished, kLoggedOutLocally);
    // Asked for again rather than reusing the pointer from above: the navigator may have changed
    // while the dialog and the sign-out were awaited.
    if (AppNavigator *current = appNavigatorKey())
        land(*current, landing);
}

} // namespace

AppDrawerController::AppDrawerController(QObject *parent)
    : QObject(parent)
{
}

AppDrawerController::~AppDrawerController() = default;

QString AppDrawerController::subtitle() const
{
    return m_menu.patientForm ? tr("Patient portal") : tr("Medical Documentation");
}

QVariantList AppDrawerController::entries() const
{
    // List order is display order. The patient form has its portal entry plus the six common ones,
    // 7 in all; the clinician form has 10, or 11 with the calendar. Each key used here needs its
    // branch in act(), except the dashboard, which activate() handles.
    QVariantList list;
    if (m_menu.patientForm) {
        list << entry(kPatientPortal, tr("Patient portal"), "health_and_safety");
    } else {
        list << entry(kDashboard, tr("Dashboard"), "dashboard") << entry(kPatients, tr("Patients"), "people")
             << entry(kReports, tr("Analytics & Chart Export"), "analytics");
        if (m_menu.showsCalendar)
            list << entry(kCalendar, tr("Calendar"), "calendar_month");
        list << entry(kAuditDashboard, tr("Audit Dashboard"), "fact_check");
    }
    list << entry(kSettings, tr("Settings"), "settings", true) << entry(kAbout, tr("About"), "info")
         << entry(kSendFeedback, tr("Send feedback"), "feedback")
         << entry(kReportSecurityIssue, tr("Report a security issue"), "security")
         << entry(kMySubmissions, tr("My submissions"), "list_alt")
         << entry(kLogout, tr("Logout"), "logout", true);
    return list;
}

QString AppDrawerController::versionText() const
{
    return versionLine(m_version);
}

// "1.4.0" becomes "v1.4.0 Beta"; no value means that the version is not known yet, and the loading
// text stands in for it.
QString AppDrawerController::versionLine(const std::optional<QString> &version)
{
    if (!version)
        return kVersionLoading;
    return QStringLiteral("v") + *version + QStringLiteral(" Beta");
}

QUrl AppDrawerController::securityReportMailUrl()
{
    QUrl url;
    // A mailto URL has no host part, so the address goes in as the path and the subject as the
    // query.
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(securityContactEmail());
    // Kept as written: the em dash and the spaces are already encoded.
    url.setQuery(kSecurityReportSubject, QUrl::StrictMode);
    return url;
}

void AppDrawerController::setDashboardExit(const QJSValue &callback)
{
    // Setting the same function object again sends no signal.
    if (m_dashboardExit.strictlyEquals(callback))
        return;
    m_dashboardExit = callback;
    emit dashboardExitChanged();
}

// QML properties are not set yet at this point, so the work waits for componentComplete().
void AppDrawerController::classBegin() {}

void AppDrawerController::componentComplete()
{
    // Without a container the menu keeps its initial form, and the version line is resolved
    // without one.
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
    else
        setVersion(AppVersionTextNotifier::resolve(nullptr));
}

void AppDrawerController::attach(ProviderContainer &container)
{
    // Kept as a plain pointer and used again by later actions, so the container has to outlive
    // this controller.
    m_container = &container;
    // Subscribing comes before reading the current state, so a change between the two is not lost.
    // If both deliver the same menu, setMenu() ignores the second.
    m_authSubscription =
        container.listen(authStateProvider, [this](const AuthState &, const AuthState &next) {
            setMenu(appDrawerMenuFor(next));
        });
    setMenu(appDrawerMenuFor(container.read(authStateProvider)->state()));
    // The menu is already set by now, so a failure in here costs no more than the version line.
    try {
        m_versionSubscription = container.listen(
            appVersionTextProvider,
            [this](const std::optional<QString> &, const std::optional<QString> &next) { setVersion(next); });
        setVersion(container.read(appVersionTextProvider)->state());
    } catch (...) {
        // A container without the platform's facilities cannot ask for the version.
        setVersion(AppVersionTextNotifier::resolve(nullptr));
    }
}

void AppDrawerController::setMenu(const AppDrawerMenu &menu)
{
    // entries() builds a new list on every read, so a signal without a real change would hand the
    // view a new model for nothing.
    if (menu == m_menu)
        return;
    m_menu = menu;
    emit menuChanged();
}

void AppDrawerController::setVersion(const std::optional<QString> &version)
{
    if (version == m_version)
        return;
    m_version = version;
    emit versionTextChanged();
}

void AppDrawerController::returnToDashboard()
{
    emit closeRequested();
    // Nothing an entry does may unwind into the QML engine.
    invokeReportingErrors([this] { leaveForDashboard(); });
}

void AppDrawerController::activate(const QString &key)
{
    // returnToDashboard() sends closeRequested() itself, so this branch leaves before the one
    // below.
    if (key == kDashboard)
        return returnToDashboard();
    emit closeRequested();
    invokeReportingErrors([this, &key] { act(key); });
}

void AppDrawerController::leaveForDashboard()
{
    // A page that supplies its own exit decides how it is left, for example to deal with its own
    // state first. The default route is not taken then, even if the callback fails.
    if (m_dashboardExit.isCallable()) {
        // Copied: the call may replace the property.
        QJSValue exit = m_dashboardExit;
        const QJSValue result = exit.call();
        // A script exception comes back from call() as an error value and is not thrown in C++, so
        // it is wrapped in an exception to be reported like other failures.
        if (result.isError())
            reportToolkitError(std::make_exception_ptr(std::runtime_error(result.toString().toStdString())),
                               QStringLiteral("the page's dashboard exit"));
        return;
    }
    // Without a callback the clinician home replaces the whole stack.
    pushAlone(route::hcpHome);
}

void AppDrawerController::act(const QString &key)
{
    // Home pages are pushed alone, while the other pages go on top of the current one, so that
    // going back returns to it. An unknown key matches no branch: the drawer closes and nothing
    // opens.
    if (key == kPatientPortal)
        pushAlone(route::patientHome);
    else if (key == kPatients)
        pushPage(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Roster/MyPatientsScreen.qml")));
    else if (key == kReports)
        pushPage(reportsScreenUrl());
    else if (key == kCalendar)
        openPlaceholder(QStringLiteral("HCPCalendarScreen"), tr("Calendar"));
    else if (key == kAuditDashboard)
        pushPage(auditDashboardScreenUrl());
    else if (key == kSettings)
        pushNamed(route::settings);
    else if (key == kAbout)
        pushNamed(route::about);
    else if (key == kSendFeedback)
        sendFeedback();
    else if (key == kReportSecurityIssue)
        reportSecurityIssue();
    else if (key == kMySubmissions)
        pushNamed(route::mySubmissions);
    else if (key == kLogout)
        logout();
}

// The screens behind these entries are not built yet: a stand-in page named
// after the screen, titled as the entry.
void AppDrawerController::openPlaceholder(const QString &pageName, const QString &title)
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->push(kPlaceholderPage,
                              {{QStringLiteral("pageName"), pageName}, {QStringLiteral("title"), title}}));
}

void AppDrawerController::pushPage(const QUrl &page)
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->push(page));
}

void AppDrawerController::pushAlone(const QString &routeName)
{
    // Every route below is removed, so there is no earlier page to go back to.
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamedAndRemoveUntil(routeName, AppNavigator::removeAll()));
}

void AppDrawerController::pushNamed(const QString &routeName)
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamed(routeName));
}

// The feedback form is not built yet: a stand-in dialog that keeps where it
// was opened from.
void AppDrawerController::sendFeedback()
{
    // The context tells the two forms of the drawer apart; it does not name the page underneath.
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->showDialog(
            kFeedbackDialog,
            {{QStringLiteral("screenContext"), m_menu.patientForm ? kPatientDrawer : kClinicianDrawer}}));
}

void AppDrawerController::reportSecurityIssue()
{
    if (m_container == nullptr)
        return;
    // The services may carry no launcher, and the entry then has no effect beyond closing the
    // drawer.
    UrlLauncher *launcher = m_container->read(platformServicesProvider)->urlLauncher.get();
    if (launcher != nullptr)
        launcher->open(securityReportMailUrl(), UrlLauncher::LaunchMode::ExternalApplication);
}

// Starts once the drawer has begun to close, so the question appears over
// the page rather than over the drawer.
void AppDrawerController::logout()
{
    // Copied into a local so that the lambda captures no this: the drawer may be destroyed before
    // the microtask runs.
    ProviderContainer *container = m_container;
    scheduleMicrotask([container] { spawn(confirmAndSignOut(container)); });
}

} // namespace np
