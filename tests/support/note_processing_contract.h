#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The post-sign processing of signed notes, as a stateful fake:
//   GET  /api/v2/notes/{noteId}/projections/status
//   POST /api/v2/notes/{noteId}/projections/rerun   {"projectionKinds": [...], "reason": text}
//   GET  /api/v2/encounters/{encounterId}/dictation/notes/{noteId}/coding-status
//   POST /api/v2/encounters/{encounterId}/dictation/notes/{noteId}/coding-retry   {}
// Every route wants a bearer token (401 otherwise) and answers 404 for a
// note it does not know (or a coding route whose encounter is not the
// note's). A note is known once added, or, when a lookup is given, once the
// lookup finds it signed, final, finalized or amended: it then starts with
// every task completed (coding too when its capture mode is "dictation").
// A re-run queues exactly the kinds it names, each of which must have
// failed; a coding retry needs "retryAvailable" and queues the coding.
class NoteProcessingContract : public std::enable_shared_from_this<NoteProcessingContract> {
public:
    using Json = nlohmann::ordered_json;
    // A note as the server writes it, or none.
    using NoteLookup = std::function<std::optional<Json>(const QString &noteId)>;

    explicit NoteProcessingContract(NoteLookup lookup = {});

    void install(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    void addNote(const QString &noteId, const QString &encounterId, bool dictated);
    // One of "ccda", "fhir", "rag".
    void setProjection(const QString &noteId, const QString &kind, Json task);
    void setCoding(const QString &noteId, Json task);
    std::optional<Json> projection(const QString &noteId, const QString &kind) const;
    std::optional<Json> coding(const QString &noteId) const;
    // Every task of the note completed; the coding without a retry.
    void completeAll(const QString &noteId);

    // Task documents as the server writes them.
    static Json completed(const QString &kind);
    static Json pending(const QString &kind);
    static Json retryWait(const QString &kind, const QDateTime &nextRetryAt);
    static Json permanentlyFailed(const QString &kind, const QString &safeErrorCode);
    // A coding status in `status` that offers a retry (or not).
    static Json codingStatus(const QString &status, bool retryAvailable);

private:
    struct NoteState {
        QString encounterId;
        QMap<QString, Json> projections;
        std::optional<Json> coding;
    };

    NoteState *find(const QString &noteId);
    std::optional<ContractReply> refuse(const ContractRequest &request) const;

    ContractReply projectionStatus(const ContractRequest &request);
    ContractReply rerun(const ContractRequest &request);
    ContractReply codingStatusRoute(const ContractRequest &request);
    ContractReply codingRetry(const ContractRequest &request);

    NoteLookup m_lookup;
    QMap<QString, NoteState> m_notes;
};

std::shared_ptr<NoteProcessingContract>
installNoteProcessingContract(ContractBackend &backend, NoteProcessingContract::NoteLookup lookup = {});

} // namespace np::test
