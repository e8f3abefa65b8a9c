#pragma once

#include "app/net/api_request.h"
#include "app/net/http_response.h"
#include "app/session/authorized_client.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

class ProviderContainer;

// The older client for note history, versions, reverting, note exports,
// share links and the patient summary export, on the session's authorised
// client. These calls keep their own status rules: a refused token is not
// refreshed and retried here, it fails as any other answer does.
//
// An answer other than 200 raises ApiException; transport failures pass
// unchanged. Note and patient ids must be identifiers
// (letters, digits, "_" and "-"): anything else could reshape the path, so
// it raises FormatException before anything is sent.
class NolderApi {
public:
    explicit NolderApi(AuthorizedClient client);

    const QString &baseUrl() const { return m_client.origin(); }

    // The "history" list, each entry a JSON object.
    QCoro::Task<QList<nlohmann::ordered_json>> getNoteHistory(QString noteId) const;
    QCoro::Task<nlohmann::ordered_json> getNoteVersion(QString noteId, int version) const;
    QCoro::Task<nlohmann::ordered_json> revertNoteToVersion(QString noteId, int version) const;
    // "ccda", "c-cda", "xml" and "fhir" (any letter case) fetch the note's
    // current projection; any other format the note export.
    QCoro::Task<QByteArray> exportNote(QString noteId, QString format, bool includeClinical,
                                       bool includeIdentifiers) const;
    // The "data" object of the answer.
    QCoro::Task<nlohmann::ordered_json> createNoteShareLink(QString noteId, QString format) const;
    // The diagnostic reference travels only when it is 32 lower-case hex
    // digits; any other is dropped.
    QCoro::Task<QByteArray> exportPatientSummary(QString patientId, QString format,
                                                 std::optional<QString> diagnosticRef = std::nullopt) const;

private:
    template<typename T>
    QCoro::Task<T> send(ApiRequest request, ResponseReader<T> read) const;

    AuthorizedClient m_client;
};

// On the application's authorised client.
NolderApi createNolderApi(ProviderContainer &container);

} // namespace np
