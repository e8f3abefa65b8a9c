/*
 * Holds the route names as compile-time Latin-1 constants, so that the code that navigates and the
 * code that defines a route can share one spelling. Each constant only views its literal, with
 * nothing allocated, and being inline it is one object across all the files that include the
 * header. Nothing here checks that a name has a route or that two names differ.
 */
#pragma once

#include <QLatin1String>

// The application's named routes. Screens and the shell navigate by these
// names; only the route table says which page each one builds.
namespace np::route {

inline constexpr QLatin1String login{"/login"};
inline constexpr QLatin1String home{"/home"};
inline constexpr QLatin1String hcpHome{"/hcp-home"};
inline constexpr QLatin1String transientNotes{"/transient-notes"};
// Repeats the text of transientNotes as its prefix, but the constants are independent: renaming
// one leaves the other as it was.
inline constexpr QLatin1String transientNoteEditor{"/transient-notes/editor"};
inline constexpr QLatin1String problemReviewQueue{"/problem-review-queue"};
inline constexpr QLatin1String problemReviewQueueDetail{"/problem-review-queue/detail"};
inline constexpr QLatin1String patientHome{"/patient-home"};
inline constexpr QLatin1String patientLink{"/patient-link"};
inline constexpr QLatin1String patientActivation{"/patient-activation"};
inline constexpr QLatin1String patientAccountClosure{"/patient-account-closure"};
inline constexpr QLatin1String pendingAccess{"/pending-access"};
inline constexpr QLatin1String patientAccessRemediation{"/admin/patient-access-remediation"};
inline constexpr QLatin1String feedbackInbox{"/admin/feedback"};
inline constexpr QLatin1String mySubmissions{"/feedback/my-submissions"};
inline constexpr QLatin1String clinicianNotifications{"/clinician-notifications"};
inline constexpr QLatin1String patients{"/patients"};
inline constexpr QLatin1String settings{"/settings"};
inline constexpr QLatin1String dictationSettings{"/settings/dictation"};
inline constexpr QLatin1String authenticatorSettings{"/settings/authenticator"};
inline constexpr QLatin1String ehrIntegrationSettings{"/settings/ehr-integrations"};
inline constexpr QLatin1String about{"/about"};
inline constexpr QLatin1String billingReservations{"/billing-reservations"};
inline constexpr QLatin1String legalAcceptanceRequired{"/legal-acceptance-required"};
inline constexpr QLatin1String legalConsent{"/legal-consent"};
// This name, patientDemographics and fullClinicalSummary use camel case where the other names of
// several words use hyphens; comparison is case-sensitive, so the spelling matters.
inline constexpr QLatin1String patientDetail{"/patientDetail"};
inline constexpr QLatin1String newNote{"/new-note"};
inline constexpr QLatin1String noteWorkspace{"/notes/workspace"};
inline constexpr QLatin1String patientDemographics{"/patientDemographics"};
inline constexpr QLatin1String fullClinicalSummary{"/fullClinicalSummary"};

} // namespace np::route
