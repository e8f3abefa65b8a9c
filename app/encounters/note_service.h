#pragma once

#include "app/encounters/note.h"
#include "app/session/authorized_client.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

class ProviderContainer;

// The structured data of a note of the older structured form.
struct StructuredNoteResponse {
    nlohmann::ordered_json structuredData = nlohmann::ordered_json::object(); // always an object
    std::optional<QString> rawText{};
    std::optional<QDateTime> createdAt{};
    std::optional<QDateTime> updatedAt{};

    // Never fails: what does not have the expected shape is left empty.
    static StructuredNoteResponse fromJson(const nlohmann::ordered_json &json);
};

// The note calls of the older REST family, on the session's authorised
// client. Note and patient ids must be identifiers before anything is sent.
// A copy of the service may be a temporary: every call takes what it needs
// before its first wait.
class NoteService {
public:
    // `retry` names what a refused token earns: the guard's one refresh and
    // second attempt, or (`Retry::none`) the status rules below.
    explicit NoteService(AuthorizedClient client,
                         AuthorizedClient::Retry retry = AuthorizedClient::Retry::refreshOnce);

    QCoro::Task<QList<Note>> fetchNotesForPatient(QString patientId) const;
    // The signed-in clinician's drafts only.
    QCoro::Task<QList<Note>> fetchDraftNotes() const;
    QCoro::Task<void> deleteDraft(QString noteId) const;
    QCoro::Task<StructuredNoteResponse> fetchNoteStructuredData(QString noteId) const;
    QCoro::Task<StructuredNoteResponse> updateNoteStructuredData(QString noteId,
                                                                 nlohmann::ordered_json structuredData) const;

private:
    AuthorizedClient m_client;
    AuthorizedClient::Retry m_retry;
};

// The same calls on the application's authorised client.
QCoro::Task<QList<Note>> fetchNotesForPatient(ProviderContainer &container, QString patientId);
QCoro::Task<QList<Note>> fetchDraftNotes(ProviderContainer &container);
QCoro::Task<void> deleteDraft(ProviderContainer &container, QString noteId);

} // namespace np
