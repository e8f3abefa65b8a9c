#pragma once

#include "foundation/secret_text.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// Where a patient account's closure stands.
struct PatientAccountClosureStatus {
    QString closureRequestId;
    QString closureState;
    QDateTime coolingOffUntil;
    bool professionalAccessPreserved = false;

    // The account's patient access is closed and nothing professional is
    // left to sign in to: only the closure page may be shown.
    bool requiresLifecycleOnlyLogin() const;
};

// The patient registration REST client, for the calls that finish a
// registration while the sign-in completes: they run before the session
// takes the new tokens, so they carry the sign-in's own token rather than
// go through the session's authorised client. The plain REST services'
// answer rules (RestJsonClient) apply.
class HttpPatientRegistrationApi {
public:
    HttpPatientRegistrationApi(QString baseUrl, std::optional<QString> accessToken);

    // POST /api/v2/patient-registration/activate; the account readiness from
    // the answer's "data". Every failure is raised.
    QCoro::Task<nlohmann::ordered_json> beginActivation(QString eligibilityToken, bool acceptedPatientTerms,
                                                        std::optional<QString> patientTermsVersion,
                                                        std::optional<QString> privacyVersion);
    // GET /api/v2/patient-registration/closure; none when "data" is null.
    QCoro::Task<std::optional<PatientAccountClosureStatus>> fetchClosure();

private:
    // Requests go out on the kept pinned connection of this origin.
    QString m_baseUrl;
    std::optional<SecretText> m_accessToken;
};

} // namespace np
