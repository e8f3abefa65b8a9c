#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The backend's older encounter, legacy note and note-type routes, as a
// stateful fake:
//   GET    /api/v2/encounters?status=open&page=1&limit=24
//   POST   /api/v2/encounters            {"patientId", "primaryProviderId", "date", "type", "status"}
//   GET    /api/v2/encounters/{encounterId}
//   DELETE /api/v2/encounters/{encounterId}
//   GET    /api/v2/encounters/patient/{patientId}?status=open&limit=3
//   GET    /api/v2/encounters/{encounterId}/note-type
//   POST   /api/v2/encounters/{encounterId}/note-type   {"noteTypeKey", "gatingMatrixVersion"}
//   GET    /api/v2/note-types
//   GET    /api/v2/notes/patient/{patientId}
//   GET    /api/v2/notes?status=draft&mine=true&limit=100
//   DELETE /api/v2/notes/{noteId}/draft
//   GET    /api/v2/notes/{noteId}/json
//   PUT    /api/v2/notes/{noteId}/json    {"structured_data": {...}}
// Every route wants "Authorization: Bearer <token>" (401 otherwise). It
// starts with one open encounter for each of "patient-1" to "patient-3",
// the legacy notes of those patients ("patient-1" keeps "note-1", a draft
// with structured data; each patient has a signed note too; "patient-2"
// also has "note-6" to "note-9" on earlier encounters: an "h&p" draft, a
// "consult" note "finalized", a "discharge" note "amended" and a "final"
// progress note) and a small note-type catalogue. Only drafts take a PUT of
// their structured data. An encounter with a signed note cannot be deleted.
class EncountersContract : public std::enable_shared_from_this<EncountersContract> {
public:
    using Json = nlohmann::ordered_json;

    EncountersContract();

    void install(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    void setTokenCheck(std::function<bool(const QString &token)> check);
    // Encounters as the server writes them, keyed by id.
    std::optional<Json> encounter(const QString &encounterId) const;
    void putEncounter(Json encounter);
    // An open encounter of the demo clinician as the server writes it.
    static Json openEncounter(const QString &encounterId, const QString &patientId,
                              const QString &updatedAt = QStringLiteral("2026-01-05T09:00:00.000Z"));
    // Adds `count` open encounters of `patientId`, "enc-open-1" onwards, each
    // changed a minute after the one before, so that the last is the newest.
    QStringList addOpenEncounters(int count, const QString &patientId = QStringLiteral("patient-1"));
    // Completes every encounter, so that none is open any more.
    void completeAllEncounters();
    // Legacy notes as the server writes them, keyed by id.
    std::optional<Json> note(const QString &noteId) const;
    // The ids of the legacy notes, in the order they were put.
    QStringList noteIds() const { return m_noteOrder; }
    void putNote(Json note);
    // The selection of an encounter, or none.
    std::optional<Json> selection(const QString &encounterId) const;
    // Sets an encounter's selection as the server writes it (locked or not).
    void putSelection(const QString &encounterId, Json selection)
    {
        m_selections.insert(encounterId, std::move(selection));
    }
    void setCatalogue(Json noteTypes) { m_catalogue = std::move(noteTypes); }
    const Json &catalogue() const { return m_catalogue; }

private:
    std::optional<ContractReply> refuse(const ContractRequest &request) const;

    ContractReply openEncounters(const ContractRequest &request) const;
    ContractReply createEncounter(const ContractRequest &request);
    ContractReply getEncounter(const ContractRequest &request) const;
    ContractReply deleteEncounter(const ContractRequest &request);
    ContractReply patientEncounters(const ContractRequest &request) const;
    ContractReply getSelection(const ContractRequest &request) const;
    ContractReply lockSelection(const ContractRequest &request);
    ContractReply noteTypes(const ContractRequest &request) const;
    ContractReply patientNotes(const ContractRequest &request) const;
    ContractReply drafts(const ContractRequest &request) const;
    ContractReply deleteDraft(const ContractRequest &request);
    ContractReply structuredData(const ContractRequest &request) const;
    ContractReply replaceStructuredData(const ContractRequest &request);

    std::function<bool(const QString &)> m_tokenCheck;
    QMap<QString, Json> m_encounters;
    QStringList m_encounterOrder;
    QMap<QString, Json> m_notes;
    QStringList m_noteOrder;
    QMap<QString, Json> m_selections;
    Json m_catalogue;
    int m_nextEncounter = 100;
};

std::shared_ptr<EncountersContract> installEncountersContract(ContractBackend &backend);

} // namespace np::test
