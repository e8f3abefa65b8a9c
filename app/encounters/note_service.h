#pragma once

#include "app/encounters/note.h"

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

// The note calls of the older REST family, each on a pinned client of its
// own. Note and patient ids must be identifiers before anything is sent. The
// token is the caller's: run these inside the session guard.
class NoteService {
public:
    NoteService() = delete;

    static QCoro::Task<QList<Note>> fetchNotesForPatient(QString patientId, QString token);
    // The signed-in clinician's drafts only.
    static QCoro::Task<QList<Note>> fetchDraftNotes(QString token);
    static QCoro::Task<void> deleteDraft(QString noteId, QString token);
    static QCoro::Task<StructuredNoteResponse> fetchNoteStructuredData(QString noteId, QString token);
    static QCoro::Task<StructuredNoteResponse>
    updateNoteStructuredData(QString noteId, nlohmann::ordered_json structuredData, QString token);
};

// The same calls with the token of the signed-in session.
QCoro::Task<QList<Note>> fetchNotesForPatient(ProviderContainer &container, QString patientId);
QCoro::Task<QList<Note>> fetchDraftNotes(ProviderContainer &container);
QCoro::Task<void> deleteDraft(ProviderContainer &container, QString noteId);

} // namespace np
