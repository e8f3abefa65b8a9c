#pragma once

#include "app/net/api_request.h"
#include "app/net/http_client.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

namespace np {

struct HttpResponse;
class ProviderContainer;

// The two requests on a patient's profile document,
// /api/v2/patients/{id}/profile. Both go through the session's authorised
// client (on the caller's connection when one is given), so they carry the
// session's current token and a refused token gets one refresh and retry. The patient id must be an
// identifier: anything else raises FormatException before a request is sent.
// Nothing is kept between calls.
class PatientProfileService {
public:
    PatientProfileService() = delete;

    // GET: the document, which must be a JSON object (else FormatException).
    // Another status than 200 raises ApiException with that status and the
    // message "Failed to load profile: " and the status.
    static QCoro::Task<nlohmann::ordered_json> getProfile(ProviderContainer &container, QString patientId,
                                                          HttpClientPtr client = {});
    // PATCH with `body`; only 200 is success. Another status raises
    // ApiException with that status and the message "Failed to patch
    // profile: " and the status; the answer's body stays in the exception's
    // body, which no screen shows.
    static QCoro::Task<void> patchProfile(ProviderContainer &container, QString patientId,
                                          nlohmann::ordered_json body, HttpClientPtr client = {});

    // The requests as sent; both refuse an id that is no identifier.
    static ApiRequest getRequest(const QString &patientId);
    static ApiRequest patchRequest(const QString &patientId, const nlohmann::ordered_json &body);
    // The answers' rules, as above.
    static nlohmann::ordered_json readProfile(const HttpResponse &response);
    static void readPatchAnswer(const HttpResponse &response);
};

} // namespace np
