#include "app/shell/route_table.h"

#include "app/account/user_profile_notifier.h"
#include "app/account/user_role.h"
#include "app/dictation/dictation_draft_open_binding.h"
#include "app/notes/encounter.h"
#include "app/patients/patient.h"
#include "app/identity/user.h"
#include "app/shell/route_arguments.h"
#include "app/signin/legal_registration_consent_route_arguments.h"
#include "app/ui/app_provider_container.h"
#include "app/workspace/canonical_workspace_route_args.h"
#include "foundation/provider_container.h"

namespace np {
namespace {

using Contract = RouteDefinition::ArgumentContract;

const QString kPatient = QStringLiteral("patient");
const QString kToken = QStringLiteral("token");
const QString kUser = QStringLiteral("user");

// Pages that take nothing ignore whatever they are pushed with.
QVariantMap noArguments(const QVariant &)
{
    return {};
}

template<typename T>
void passIfPresent(QVariantMap &properties, const QString &key, const std::optional<T> &value)
{
    if (value)
        properties.insert(key, QVariant::fromValue(*value));
}

QVariantMap problemReviewDetail(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, false);
    const auto key = QStringLiteral("queueItemId");
    return {{key, map.requireText(key)}};
}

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
    QVariantMap properties{{QStringLiteral("addPatientAccess"), false}};
    const QVariant token = map.entry(key);
    if (!token.isValid())
        return properties;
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

QVariantMap patientDetail(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, false);
    return {{kPatient, QVariant::fromValue(map.require<Patient>(kPatient))},
            {kToken, map.requireText(kToken)},
            {kUser, QVariant::fromValue(map.require<User>(kUser))}};
}

QVariantMap newNote(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, false);
    QVariantMap properties{{kPatient, QVariant::fromValue(map.require<Patient>(kPatient))}};
    // Checked so that a caller passing the wrong thing hears about it, though
    // the workspace takes neither.
    map.requireText(kToken);
    properties.insert(kUser, QVariant::fromValue(map.require<User>(kUser)));
    const auto encounterId = QStringLiteral("encounterId");
    passIfPresent(properties, encounterId, map.optionalText(encounterId));
    map.optional<Encounter>(QStringLiteral("existingEncounter"));
    const auto captureMode = QStringLiteral("initialCaptureMode");
    passIfPresent(properties, captureMode, map.optionalText(captureMode));
    const auto noteId = QStringLiteral("initialNoteId");
    passIfPresent(properties, noteId, map.optionalText(noteId));
    const auto draft = QStringLiteral("dictationDraftBinding");
    passIfPresent(properties, draft, map.optional<DictationDraftOpenBinding>(draft));
    return properties;
}

// The workspace handles its own missing arguments, so anything else is
// simply not passed.
QVariantMap canonicalWorkspace(const QVariant &arguments)
{
    if (arguments.metaType() == QMetaType::fromType<CanonicalWorkspaceRouteArgs>())
        return {{QStringLiteral("args"), arguments}};
    return {};
}

QVariantMap patientDemographics(const QVariant &arguments)
{
    const auto map = RouteArguments::fromMap(arguments, false);
    QVariantMap properties{{kPatient, QVariant::fromValue(map.require<Patient>(kPatient))},
                           {kToken, map.requireText(kToken)}};
    map.require<User>(kUser);
    return properties;
}

RouteDefinition route(const char *name, const char *pageName, const char *title,
                      RouteGuard guard = RouteGuard::None, bool workScope = false,
                      Contract contract = noArguments)
{
    RouteDefinition definition;
    definition.name = QString::fromUtf8(name);
    definition.pageName = QString::fromUtf8(pageName);
    definition.title = QString::fromUtf8(title);
    definition.guard = guard;
    definition.workScope = workScope;
    definition.arguments = std::move(contract);
    return definition;
}

std::vector<RouteDefinition> buildTable()
{
    constexpr auto clinical = RouteGuard::Clinical;
    constexpr auto administrative = RouteGuard::Administrative;
    constexpr auto patient = RouteGuard::Patient;
    constexpr auto none = RouteGuard::None;

    std::vector<RouteDefinition> table{
        [] {
            RouteDefinition login = route("/login", "LoginScreen", "Sign in");
            login.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LoginScreen.qml"));
            return login;
        }(),
        route("/home", "RoleBasedHomeScreen", "Home"),
        route("/hcp-home", "HCPDashboardScreen", "Dashboard", clinical),
        route("/transient-notes", "TransientNoteListScreen", "Transient notes", clinical),
        route("/problem-review-queue", "ProblemReviewQueueListScreen", "Problem list review", clinical),
        route("/problem-review-queue/detail", "ProblemReviewQueueDetailScreen", "Problem list review",
              clinical, false, problemReviewDetail),
        route("/transient-notes/editor", "TransientNoteScreen", "Transient note", clinical, true,
              transientNoteEditor),
        route("/patient-home", "PatientHomeScreen", "Patient home", patient),
        route("/patient-link", "PatientLinkScreen", "Connect your chart", patient),
        route("/patient-activation", "PatientAccountActivationScreen", "Activate your patient account", none,
              false, patientActivation),
        route("/patient-account-closure", "PatientAccountClosureScreen", "Close your patient account"),
        route("/pending-access", "PendingAccessRoute", "Account setup"),
        route("/admin/patient-access-remediation", "PatientAccessRemediationScreen",
              "Patient access remediation", administrative),
        route("/admin/feedback", "FeedbackInboxScreen", "Feedback inbox", administrative),
        route("/feedback/my-submissions", "MySubmissionsScreen", "My submissions"),
        route("/clinician-notifications", "ClinicianNotificationsScreen", "Notifications", clinical),
        route("/patients", "MyPatientsScreen", "My patients", clinical),
        route("/settings", "SettingsScreen", "Settings"),
        route("/settings/dictation", "DictationSettingsScreen", "Dictation settings", clinical),
        route("/settings/authenticator", "ManageAuthenticatorScreen", "Authenticator app"),
        route("/settings/ehr-integrations", "EhrIntegrationSettingsScreen", "EHR integrations", clinical),
        route("/about", "AboutScreen", "About"),
        route("/billing-reservations", "BillingReservationsScreen", "Open items", clinical),
        [] {
            RouteDefinition required =
                route("/legal-acceptance-required", "LegalAcceptanceRequiredScreen", "Review updated terms");
            required.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalAcceptanceRequiredScreen.qml"));
            return required;
        }(),
        [] {
            RouteDefinition consent =
                route("/legal-consent", "LegalRegistrationConsentScreen", "Terms and consent");
            consent.page =
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalRegistrationConsentScreen.qml"));
            // A caller that waits for the outcome says so; anything else
            // opens the screen on its own.
            consent.arguments = [](const QVariant &arguments) {
                QVariantMap properties;
                // Pre-filled from the signed-in profile when one is loaded.
                ProviderContainer *container = appProviderContainer();
                if (container != nullptr && container->exists(userProfileProvider)) {
                    const auto &profile = container->read(userProfileProvider)->state().value();
                    if (profile && *profile) {
                        properties.insert(QStringLiteral("initialAcceptingPartyName"), (*profile)->name);
                        properties.insert(QStringLiteral("initialAcceptingPartyTitle"),
                                          userRoleDisplayLabel((*profile)->activeRole));
                    }
                }
                if (arguments.metaType() == QMetaType::fromType<LegalRegistrationConsentRouteArguments>())
                    properties.insert(
                        QStringLiteral("returnsResult"),
                        arguments.value<LegalRegistrationConsentRouteArguments>().returnsResult);
                return properties;
            };
            return consent;
        }(),
        route("/patientDetail", "PatientDetailScreen", "Patient chart", clinical, false, patientDetail),
        route("/new-note", "EncounterWorkspaceScreen", "Encounter", clinical, true, newNote),
        route("/notes/workspace", "CanonicalWorkspaceRoute", "Clinical note", clinical, true,
              canonicalWorkspace),
        route("/patientDemographics", "PatientDemographicsScreen", "Demographics", clinical, true,
              patientDemographics),
        route("/fullClinicalSummary", "FullClinicalSummaryScreen", "Full clinical summary", clinical),
    };
    // Both choose their page from the user profile.
    for (auto &definition : table) {
        if (definition.name == QLatin1String("/home"))
            definition.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/RoleBasedHomeScreen.qml"));
        if (definition.name == QLatin1String("/pending-access"))
            definition.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/PendingAccessRoute.qml"));
    }
    return table;
}

} // namespace

const std::vector<RouteDefinition> &appRouteTable()
{
    static const std::vector<RouteDefinition> table = buildTable();
    return table;
}

const RouteDefinition *findRouteDefinition(const std::vector<RouteDefinition> &routes, const QString &name)
{
    for (const auto &definition : routes) {
        if (definition.name == name)
            return &definition;
    }
    return nullptr;
}

} // namespace np
