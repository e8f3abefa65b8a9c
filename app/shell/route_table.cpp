/*
 * Defines the application's named routes and, for each, a contract that turns the raw push
 * arguments into the page's initial properties. Contracts that read through RouteArguments throw
 * on a missing or wrongly typed entry before they return any properties; others pass on only what
 * they recognise. buildTable() first lists the entries and then sets further page URLs by route
 * name. Pages opened by page name instead of route are registered on the navigator separately, and
 * one of those is built through a route of this table.
 */
#include "app/shell/route_table.h"

#include "app/dictation/dictation_draft_open_binding.h"
#include "app/encounters/clinical_encounter_route_args.h"
#include "app/encounters/encounter.h"
#include "app/identity/user.h"
#include "app/patients/patient.h"
#include "app/shell/route_arguments.h"
#include "app/signin/legal_registration_consent_route_arguments.h"
#include "app/ui/page_build_exception.h"
#include "app/ui/page_names.h"
#include "app/ui/route_names.h"
#include "app/workspace/workspace_route_args.h"

namespace np {
namespace {

using Contract = RouteDefinition::ArgumentContract;

// Both keys name the argument entry and the page property alike, so a change must be matched by
// the code that pushes the routes and by the pages that declare the properties.
const QString kPatient = QStringLiteral("patient");
const QString kUser = QStringLiteral("user");

// Pages that take nothing ignore whatever they are pushed with.
QVariantMap noArguments(const QVariant &)
{
    return {};
}

// An absent value leaves its key out of the map altogether, so the page keeps its own default for
// that property instead of being handed an empty one.
template<typename T>
void passIfPresent(QVariantMap &properties, const QString &key, const std::optional<T> &value)
{
    if (value)
        properties.insert(key, QVariant::fromValue(*value));
}

// A sign-out the application decided says why: {"reason": text}.
QVariantMap signIn(const QVariant &arguments)
{
    // Being pushed with nothing is an ordinary sign-in, but an argument that is neither a map nor
    // a hash still throws.
    const auto map = RouteArguments::fromMap(arguments, true);
    QVariantMap properties;
    // The entry changes its name on the way: {"reason": "expired"} becomes {"signOutReason":
    // "expired"}.
    passIfPresent(properties, QStringLiteral("signOutReason"), map.optionalText(QStringLiteral("reason")));
    return properties;
}

// The item id is required, so a push without arguments or without this entry throws. Only its type
// is checked; the text is passed on as it came.
QVariantMap problemReviewDetail(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, false);
    const auto key = QStringLiteral("queueItemId");
    return {{key, map.requireText(key)}};
}

// Without a session id the page gets no properties. One that is present but is not text throws
// rather than being treated as absent.
QVariantMap transientNoteEditor(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, true);
    QVariantMap properties;
    const auto key = QStringLiteral("sessionId");
    passIfPresent(properties, key, map.optionalText(key));
    return properties;
}

// The activation link may carry the token as a number; the screen always
// takes text.
QVariantMap patientActivation(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, true);
    const auto key = QStringLiteral("eligibilityToken");
    // Set before the token is looked at, so the page receives it with or without a token.
    QVariantMap properties{{QStringLiteral("addPatientAccess"), false}};
    // Read raw, because optionalText() would refuse a token that arrived as a number.
    const QVariant token = map.entry(key);
    if (!token.isValid())
        return properties;
    // The type is checked before the conversion, since QVariant would turn a list or record into
    // an empty string without complaint. An int 48213 passes and becomes "48213".
    switch (token.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        properties.insert(key, token.toString());
        return properties;
    default:
        // A list or record has no text form worth sending as a token.
        throw RouteArgumentException(key, RouteArgumentException::Problem::WrongType);
    }
}

// The entries must hold Patient and User values themselves; a map with the same fields fails the
// exact type check. The patient is read first, so when both are missing the exception names
// "patient".
QVariantMap patientDetail(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, false);
    return {{kPatient, QVariant::fromValue(map.require<Patient>(kPatient))},
            {kUser, QVariant::fromValue(map.require<User>(kUser))}};
}

// Opened without arguments, the page says so itself.
QVariantMap fullClinicalSummary(const QVariant &arguments)
{
    // Only a wholly absent argument is let through. An empty map goes on to patientDetail() and
    // throws there for its missing patient.
    if (!arguments.isValid() || arguments.isNull())
        return {};
    return patientDetail(arguments);
}

// Patient and user are required and the rest is optional. A push with patient, user and
// initialNoteId gives the page three properties, while an optional entry of the wrong type stops
// the whole route.
QVariantMap newNote(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, false);
    QVariantMap properties{{kPatient, QVariant::fromValue(map.require<Patient>(kPatient))}};
    properties.insert(kUser, QVariant::fromValue(map.require<User>(kUser)));
    const auto encounterId = QStringLiteral("encounterId");
    passIfPresent(properties, encounterId, map.optionalText(encounterId));
    // Read for the type check alone: an entry of another type throws, and a correct one adds no
    // property.
    map.optional<Encounter>(QStringLiteral("existingEncounter"));
    const auto captureMode = QStringLiteral("initialCaptureMode");
    passIfPresent(properties, captureMode, map.optionalText(captureMode));
    const auto noteId = QStringLiteral("initialNoteId");
    passIfPresent(properties, noteId, map.optionalText(noteId));
    // Handed over as the typed binding object, not as text, so the page's property has to accept
    // that type.
    const auto draft = QStringLiteral("dictationDraftBinding");
    passIfPresent(properties, draft, map.optional<DictationDraftOpenBinding>(draft));
    return properties;
}

// The workspace handles its own missing arguments, so anything else is
// simply not passed.
QVariantMap canonicalWorkspace(const QVariant &arguments)
{
    // The variant is forwarded whole under one property. A null or empty argument has another type
    // too, so it takes the same way out as an unrelated one and never throws.
    if (arguments.metaType() == QMetaType::fromType<CanonicalWorkspaceRouteArgs>())
        return {{QStringLiteral("args"), arguments}};
    return {};
}

QVariantMap patientDemographics(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, false);
    QVariantMap properties{{kPatient, QVariant::fromValue(map.require<Patient>(kPatient))}};
    // The user must be present and of its type for the route to open, although the page is given
    // the patient alone.
    map.require<User>(kUser);
    return properties;
}

// Fills in the fields the entries share. With the defaults a route has no guard, no work scope and
// a contract that drops its arguments. The page URL is not set here: it is assigned on the
// returned definition, either where the entry is listed or in the loop that ends buildTable().
RouteDefinition routeDefinition(QLatin1String name, const char *pageName, const char *title,
                                RouteGuard guard = RouteGuard::None, bool workScope = false,
                                Contract contract = noArguments)
{
    RouteDefinition definition;
    definition.name = QString(name);
    definition.pageName = QString::fromUtf8(pageName);
    definition.title = QString::fromUtf8(title);
    definition.guard = guard;
    definition.workScope = workScope;
    definition.arguments = std::move(contract);
    return definition;
}

// Entries that need more than routeDefinition() can set are made by lambdas called on the spot, so
// each one is complete before it enters the list.
std::vector<RouteDefinition> buildTable()
{
    // Being constexpr and passed by value, these can be used in the lambdas below without a
    // capture; a value computed at run time could not.
    constexpr auto clinical = RouteGuard::Clinical;
    constexpr auto administrative = RouteGuard::Administrative;
    constexpr auto patient = RouteGuard::Patient;
    constexpr auto none = RouteGuard::None;

    std::vector<RouteDefinition> table{
        [] {
            RouteDefinition login = routeDefinition(route::login, "LoginScreen", "Sign in");
            // MyApp::firstPages() finds this entry by its route name and takes the URL from it, so
            // it has to be filled in by the time the table is returned.
            login.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LoginScreen.qml"));
            login.arguments = signIn;
            return login;
        }(),
        routeDefinition(route::home, "RoleBasedHomeScreen", "Home"),
        routeDefinition(route::hcpHome, "HCPDashboardScreen", "Dashboard", clinical),
        [] {
            RouteDefinition list = routeDefinition(route::transientNotes, "TransientNoteListScreen",
                                                   "Transient notes", clinical);
            list.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Transient/TransientNoteListScreen.qml"));
            return list;
        }(),
        [] {
            RouteDefinition list = routeDefinition(route::problemReviewQueue, "ProblemReviewQueueListScreen",
                                                   "Problem list review", RouteGuard::Clinical);
            list.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/ProblemReviewQueueListScreen.qml"));
            return list;
        }(),
        [] {
            // The work scope is spelled out as false because the contract comes after it in the
            // parameter list.
            RouteDefinition detail =
                routeDefinition(route::problemReviewQueueDetail, "ProblemReviewQueueDetailScreen",
                                "Problem list review", RouteGuard::Clinical, false, problemReviewDetail);
            detail.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/ProblemReviewQueueDetailScreen.qml"));
            return detail;
        }(),
        routeDefinition(route::transientNoteEditor, "TransientNoteScreen", "Transient note", clinical, true,
                        transientNoteEditor),
        routeDefinition(route::patientHome, "PatientHomeScreen", "Patient home", patient),
        routeDefinition(route::patientLink, "PatientLinkScreen", "Connect your chart", patient),
        routeDefinition(route::patientActivation, "PatientAccountActivationScreen",
                        "Activate your patient account", none, false, patientActivation),
        routeDefinition(route::patientAccountClosure, "PatientAccountClosureScreen",
                        "Close your patient account"),
        routeDefinition(route::pendingAccess, "PendingAccessRoute", "Account setup"),
        [] {
            // This entry and the feedback inbox are the ones in this table with the administrative
            // guard.
            RouteDefinition remediation =
                routeDefinition(route::patientAccessRemediation, "PatientAccessRemediationScreen",
                                "Patient access remediation", RouteGuard::Administrative);
            remediation.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/PatientAccessRemediationScreen.qml"));
            return remediation;
        }(),
        routeDefinition(route::feedbackInbox, "FeedbackInboxScreen", "Feedback inbox", administrative),
        routeDefinition(route::mySubmissions, "MySubmissionsScreen", "My submissions"),
        routeDefinition(route::clinicianNotifications, "ClinicianNotificationsScreen", "Notifications",
                        clinical),
        [] {
            RouteDefinition roster =
                routeDefinition(route::patients, "MyPatientsScreen", "My patients", RouteGuard::Clinical);
            roster.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Roster/MyPatientsScreen.qml"));
            return roster;
        }(),
        routeDefinition(route::settings, "SettingsScreen", "Settings"),
        routeDefinition(route::dictationSettings, "DictationSettingsScreen", "Dictation settings", clinical),
        routeDefinition(route::authenticatorSettings, "ManageAuthenticatorScreen", "Security factors"),
        routeDefinition(route::ehrIntegrationSettings, "EhrIntegrationSettingsScreen", "EHR integrations",
                        clinical),
        [] {
            RouteDefinition about = routeDefinition(route::about, "AboutScreen", "About");
            about.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Updates/AboutScreen.qml"));
            return about;
        }(),
        [] {
            RouteDefinition openItems = routeDefinition(route::billingReservations,
                                                        "BillingReservationsScreen", "Open items", clinical);
            openItems.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/BillingReservationsScreen.qml"));
            return openItems;
        }(),
        [] {
            // Keeps the default contract, so anything it is pushed with is dropped without an
            // error.
            RouteDefinition required = routeDefinition(
                route::legalAcceptanceRequired, "LegalAcceptanceRequiredScreen", "Review updated terms");
            required.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalAcceptanceRequiredScreen.qml"));
            return required;
        }(),
        [] {
            RouteDefinition consent =
                routeDefinition(route::legalConsent, "LegalRegistrationConsentScreen", "Terms and consent");
            consent.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalRegistrationConsentScreen.qml"));
            // A caller that waits for the outcome says so; anything else
            // opens the screen on its own. The screen pre-fills itself from
            // the signed-in profile, which may arrive after it opened.
            consent.arguments = [](const QVariant &arguments) {
                QVariantMap properties;
                // The type is compared rather than converted, so an unrelated argument leaves the
                // map empty and does not throw. When the type matches, the flag is passed even if
                // it is false.
                if (arguments.metaType() == QMetaType::fromType<LegalRegistrationConsentRouteArguments>())
                    properties.insert(
                        QStringLiteral("returnsResult"),
                        arguments.value<LegalRegistrationConsentRouteArguments>().returnsResult);
                return properties;
            };
            return consent;
        }(),
        [] {
            // The chart cannot open without its patient and user: patientDetail() throws when the
            // argument is absent, unlike the contract of the full clinical summary below.
            RouteDefinition chart =
                routeDefinition(route::patientDetail, "PatientDetailScreen", "Patient chart",
                                RouteGuard::Clinical, false, patientDetail);
            chart.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/PatientDetailScreen.qml"));
            return chart;
        }(),
        [] {
            // The work scope is on here, as it is for the transient note editor, the note
            // workspace and the demographics page; the chart and the full summary leave it off.
            RouteDefinition encounter = routeDefinition(route::newNote, "EncounterWorkspaceScreen",
                                                        "Encounter", clinical, true, newNote);
            encounter.page = QUrl(
                QStringLiteral("qrc:/qt/qml/NolderParvex/EncounterWorkspace/EncounterWorkspaceScreen.qml"));
            return encounter;
        }(),
        [] {
            // There are two ways into this entry: a push of the route, and the page builder in
            // registerAppPageBuilders(), which builds it by this route name. A change to the name,
            // the contract or the URL affects both.
            RouteDefinition workspace = routeDefinition(route::noteWorkspace, "CanonicalWorkspaceRoute",
                                                        "Clinical note", clinical, true, canonicalWorkspace);
            workspace.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalWorkspaceRoute.qml"));
            return workspace;
        }(),
        [] {
            RouteDefinition demographics =
                routeDefinition(route::patientDemographics, "PatientDemographicsScreen", "Demographics",
                                clinical, true, patientDemographics);
            demographics.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/PatientDemographicsScreen.qml"));
            return demographics;
        }(),
        [] {
            // Its contract lets a push without arguments through to the page, but a map that is
            // given has to satisfy the same rules as the chart's.
            RouteDefinition summary =
                routeDefinition(route::fullClinicalSummary, "FullClinicalSummaryScreen",
                                "Full clinical summary", clinical, false, fullClinicalSummary);
            summary.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/FullClinicalSummaryScreen.qml"));
            return summary;
        }(),
    };
    // The homes: two choose their page from the user profile.
    for (auto &definition : table) {
        // The tests compare different route names, so their order does not matter. An entry that
        // matches none of them keeps whatever URL it was listed with; settings, for example, is
        // listed without one and gets it here.
        if (definition.name == route::home)
            definition.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/RoleBasedHomeScreen.qml"));
        // This route leads straight to the dashboard under the clinical guard, whereas the home
        // route above has no guard and leaves the choice to its page.
        if (definition.name == route::hcpHome)
            definition.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/HCPDashboardScreen.qml"));
        if (definition.name == route::clinicianNotifications)
            definition.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/ClinicianNotificationsScreen.qml"));
        if (definition.name == route::settings)
            definition.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/SettingsScreen.qml"));
        if (definition.name == route::dictationSettings)
            definition.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Dictation/DictationSettingsScreen.qml"));
        if (definition.name == route::authenticatorSettings)
            definition.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Account/ManageAuthenticatorScreen.qml"));
        if (definition.name == route::pendingAccess)
            definition.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/PendingAccessRoute.qml"));
    }
    return table;
}

// Expects a path relative to the module's folder, without a leading slash, because the prefix
// already ends in one. The path is read as Latin-1, so it has to stay within those characters.
QUrl namedPageUrl(const char *path)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/") + QLatin1String(path));
}

} // namespace

// MyApp::build() calls this before it sets the home, so the pages are known by the time one is
// asked for. The last registration keeps a reference to the navigator, so that builder must not
// run once the navigator is gone.
void registerAppPageBuilders(AppNavigator &navigator)
{
    navigator.registerPage(page::encounterDocumentationModeSelection,
                           namedPageUrl("Ambient/EncounterDocumentationModeSelectionPage.qml"));
    navigator.registerPage(page::ambientEncounterRoute, namedPageUrl("Ambient/AmbientEncounterRoute.qml"));
    navigator.registerPage(page::dictationEncounterWorkspace,
                           namedPageUrl("Dictation/DictationEncounterWorkspace.qml"));
    navigator.registerPage(page::patientCareTeamWorkspace,
                           namedPageUrl("CareTeam/PatientCareTeamWorkspace.qml"));
    // One note of the encounter, in the workspace route's own page.
    navigator.registerPageBuilder(page::canonicalWorkspaceRoute, [&navigator](const QVariantMap &properties) {
        // A missing entry yields an invalid variant and fails the type check below like a wrong
        // one, so both end in the same build exception.
        const QVariant encounter = properties.value(QStringLiteral("encounterArgs"));
        if (encounter.metaType() != QMetaType::fromType<ClinicalEncounterRouteArgs>())
            throw PageBuildException(QString(page::canonicalWorkspaceRoute),
                                     QStringLiteral("no encounter arguments"));
        // An absent note id is not an error at this point: it reaches forEncounterNote() as a null
        // string.
        const auto args = CanonicalWorkspaceRouteArgs::forEncounterNote(
            encounter.value<ClinicalEncounterRouteArgs>(),
            properties.value(QStringLiteral("noteId")).toString());
        // Building through the route runs its contract, canonicalWorkspace(). The wrapped value
        // must therefore be exactly a CanonicalWorkspaceRouteArgs, or the contract would hand the
        // page nothing.
        return navigator.buildPage(route::noteWorkspace, QVariant::fromValue(args));
    });
}

// Each call builds a new table that belongs to the caller, so a change made to one copy is not
// seen in another.
std::vector<RouteDefinition> appRouteTable()
{
    return buildTable();
}

AppNavigator::RouteWrappers appRouteWrappers()
{
    // Filled by position, and both values are URLs, so swapping them would still compile while
    // giving each wrapper the other's place.
    return {QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/AccountPersonaGuard.qml")),
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/ClinicalWorkActivityScope.qml"))};
}

// Returns the first entry with exactly this name, or null when there is none. The pointer leads
// into the caller's vector, so that vector must outlive it and must not grow meanwhile; passing a
// temporary table would leave it dangling.
const RouteDefinition *findRouteDefinition(const std::vector<RouteDefinition> &routes, const QString &name)
{
    for (const auto &definition : routes) {
        if (definition.name == name)
            return &definition;
    }
    return nullptr;
}

} // namespace np
