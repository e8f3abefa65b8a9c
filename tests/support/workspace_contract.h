#pragma once

#include <QByteArray>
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
class EncountersContract;
class PatientsContract;
class SignatureContract;
struct ContractReply;
struct ContractRequest;

// The clinical note workspace of each canonical note, as a stateful fake:
//   GET   /api/v2/notes/{noteId}/workspace                 (409 "CANONICAL_REVISION_REQUIRED"
//                                                          for an older signed note)
//   PATCH /api/v2/notes/{noteId}/workspace                 a draft operation
//   POST  /api/v2/notes/{noteId}/workspace/sign            (201) the final note
//   GET   /api/v2/notes/{noteId}/workspace/addendum-targets[?cursor=…]
//   GET   /api/v2/notes/{noteId}/workspace/coding
//   POST  /api/v2/notes/{noteId}/workspace/coding/operations
//   POST  /api/v2/notes/{noteId}/workspace/coding/catalog-search
//   POST  /api/v2/notes/{noteId}/workspace/exports         pdf, txt, preview, fhir, ccda
//   POST  /api/v2/notes/{noteId}/workspace/exchange
//   POST  /api/v2/notes/{noteId}/workspace/exchange/retry  (202)
// Every route wants "Authorization: Bearer <token>" (401 otherwise); the
// token's holder is the demo clinician unless a test says otherwise. Errors
// have the form {"error": {"code", "message"}}; export and exchange errors
// also carry the code at the top, where the export client reads it.
//
// An accepted draft operation makes the next revision: note version + 1, a
// new revision id whose parent is the previous one and a content fingerprint
// computed from the content. Repeating an operation id answers its first
// reply; an operation built on another version or revision answers 409
// "CANONICAL_WORKSPACE_VERSION_CONFLICT". A signature answers 201 with the
// final note, carrying the signing clinician's signature appearance, and
// starts the note's exchange documents, which prepare for a few reads and
// are then ready. Statement saves ("mdm_attestation", "time_attestation")
// are draft operations whose revision changes only the statement; an MDM
// statement wants a complete "mdm" service context and a CPT reference for
// the date of service (422 "CODING_SERVICE_CONTEXT_INVALID" or
// "CODING_REFERENCE_UNAVAILABLE"), and a signature over an MDM statement
// whose service context changed since is refused (409
// "BILLING_MDM_RECONFIRMATION_REQUIRED"). The coding record follows the draft: its source is always
// the current draft, and a record computed for an earlier one must be
// synchronized. An automatic assessment runs for a few coding reads before
// its suggestions appear.
//
// The canonical notes start as follows (all of "patient-1" in "org-demo"
// unless said otherwise) and are listed by the notes routes of the
// encounters contract with the same ids and status:
//   cn-ambient-draft    a fresh ambient draft on the open encounter "enc-1",
//                       complete for sign-off, without a coding record yet,
//                       with blocks for MDM and time billing and no
//                       statement saved
//   cn-import-review    a converted draft of "patient-2" ("enc-2") whose
//                       retained passages wait for placement
//   cn-signed           a final note with its exchange documents ready
//   cn-signed-ccda-unsupported
//                       a final note of "patient-3" ("enc-old-3") whose FHIR
//                       document is ready and whose C-CDA document is
//                       unavailable: "CANONICAL_CCDA_PROFILE_UNSUPPORTED"
//   cn-final-1..3       final notes, the addendum targets of the patient;
//                       "cn-final-2" cannot take an addendum yet
//   cn-addendum-draft   a draft addendum of "cn-final-1"
//
// The exchange of a note can be observed and steered (the control routes of
// contracts.h, or the hooks below): its preparation can be held, so that
// its channels stay "preparing" however often they are read, and released,
// after which the next read finishes them; a ready document can be changed,
// giving it a new generation, so that an export naming the artifact read
// before answers 409 "CANONICAL_EXCHANGE_CHANGED".
class WorkspaceContract : public std::enable_shared_from_this<WorkspaceContract> {
public:
    using Json = nlohmann::ordered_json;

    // The reads an assessment runs for, and those an exchange document
    // prepares for, before they finish.
    static constexpr int kAssessmentReads = 3;
    static constexpr int kExchangeReads = 2;

    WorkspaceContract(std::shared_ptr<SignatureContract> signatures,
                      std::shared_ptr<PatientsContract> patients,
                      std::shared_ptr<EncountersContract> encounters);

    // Registers every route on the backend; the routes keep this object alive.
    void install(ContractBackend &backend);
    // The "/contract-control/workspace/" routes (see contracts.h).
    void installControlRoutes(ContractBackend &backend);
    // The control routes that make a workspace route misbehave (see contracts.h).
    static void installFaultRoutes(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------

    // Who holds a bearer token: a clinician id, or none to refuse it (401).
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);

    QStringList noteIds() const { return m_order; }
    // The draft document as GET answers it.
    std::optional<Json> draft(const QString &noteId) const;
    // Replaces the note's document (a new note when the id is new); the
    // caller keeps it valid.
    void setDraft(Json document);
    // How a signed note is listed: its title and when it was documented and
    // signed (ISO 8601); none for a draft or an unknown note.
    struct SignedListing {
        QString title;
        QString documentedAt;
        QString signedAt;
    };
    std::optional<SignedListing> signedListing(const QString &noteId) const;
    // The coding record as GET answers it, without counting as a read.
    std::optional<Json> coding(const QString &noteId) const;
    // Signs the current draft as another session would.
    bool signElsewhere(const QString &noteId);
    // The next job of the channel ("fhir", "ccda", or both when none) fails;
    // a signed note's documents are generated again for it. False for a note
    // it does not know.
    bool failNextExchange(const QString &noteId, const std::optional<QString> &kind = std::nullopt);
    // Keeps the note's preparing channels preparing, however often they are
    // read, until released; a note signed meanwhile is held too. Release
    // lets the next read finish every preparing channel. False for a note it
    // does not know.
    bool holdExchange(const QString &noteId);
    bool releaseExchange(const QString &noteId);
    // Regenerates the ready channels of the kind ("fhir", "ccda", or both
    // when none): they stay ready with a new artifact. The kinds changed, or
    // none for a note it does not know.
    std::optional<QStringList> changeExchange(const QString &noteId,
                                              const std::optional<QString> &kind = std::nullopt);
    // The channel's state on the wire ("preparing", "ready", …), or none for
    // a note it does not know.
    std::optional<QString> exchangeState(const QString &noteId, const QString &kind) const;
    // False lets any well-formed service context through, as a record saved
    // before today's billing rules holds one they refuse.
    void checkServiceContexts(bool check) { m_checkServiceContexts = check; }

    // The note's next `times` signatures are answered without the signing
    // clinician's signature appearance (the note is signed all the same), or
    // refused with `status` and `code` (nothing changes). False for a note it
    // does not know.
    bool answerSignWithoutAppearance(const QString &noteId, int times = 1);
    bool refuseSign(const QString &noteId, int status, const QString &code, int times = 1);

    int workspaceReads(const QString &noteId) const;
    int codingReads(const QString &noteId) const;
    int exchangeReads(const QString &noteId) const;

private:
    struct Signed {
        QString documentedAt;
        QString signedAt;
        QString title;
        bool eligible = true; // may take an addendum
    };
    struct SignRefusal {
        int status = 0;
        QString code;
    };
    struct Channel {
        QString state = QStringLiteral("preparing");
        int readsLeft = kExchangeReads;
        bool failing = false;
        int generation = 0;
        std::optional<QString> failedJobId;
        // Set while the state is "unavailable".
        std::optional<QString> reasonCode;
    };
    struct Family {
        int readsLeft = 0; // the assessment runs while above zero
        int attempts = 0;
        int job = 0;
        std::optional<QString> resultRevisionId;
    };
    struct Note {
        Json document;
        // Earlier revisions by id: {"masterNote", "clinicalEdits", "parentRevisionId"}.
        QMap<QString, Json> revisions;
        QMap<QString, QByteArray> draftReplies;
        std::optional<Signed> signedNote;
        // Coding: the service context, the record revision (null before the
        // first synchronization) and each family's assessment.
        Json serviceContext;
        Json codingRecord;
        QMap<QString, Family> families;
        QMap<QString, QByteArray> codingReplies;
        QMap<QString, Channel> channels;
        QList<SignRefusal> signRefusals;
        int signsWithoutAppearance = 0;
        int workspaceReads = 0;
        int codingReads = 0;
        int exchangeReads = 0;
        bool exchangeHeld = false;
    };

    void seed();
    void put(Note note);
    Note *find(const ContractRequest &request);
    std::optional<QString> holder(const ContractRequest &request) const;
    std::optional<ContractReply> refuse(const ContractRequest &request) const;
    void list(const Note &note);
    // Stores the content as the next revision of the note.
    void advance(Note &note, Json masterNote, Json clinicalEdits);
    void sign(Note &note, const std::optional<QString> &reason, const QString &account);
    Json signatureAppearance(const QString &account) const;

    ContractReply getWorkspace(const ContractRequest &request);
    ContractReply applyOperation(const ContractRequest &request);
    ContractReply signNote(const ContractRequest &request);
    // The final note as a signature answers it.
    ContractReply signedAnswer(Note &note);
    ContractReply addendumTargets(const ContractRequest &request);

    // workspace_contract_coding.cpp
    void startCoding(Note &note);
    Json codingSource(const Note &note) const;
    Json codingAnswer(const Note &note) const;
    void finishAssessments(Note &note);
    ContractReply getCoding(const ContractRequest &request);
    ContractReply applyCoding(const ContractRequest &request);
    ContractReply searchCatalog(const ContractRequest &request);

    // workspace_contract_billing.cpp
    static void startBilling(Note &note);
    // The MDM block's reference status after the service context changed.
    static void followServiceContext(Note &note);
    // Writes the statement an operation saves into the draft, or refuses it
    // and changes nothing.
    std::optional<ContractReply> saveStatement(Note &note, const Json &action, const QString &account) const;
    // A refusal when the draft's MDM statement no longer fits the coding.
    std::optional<ContractReply> refuseStaleStatement(const Note &note) const;

    // workspace_contract_exports.cpp
    void startExchange(Note &note);
    Json snapshotOf(const Note &note) const;
    // The export form of refuse(); `signedOnly` refuses a draft too.
    std::optional<ContractReply> refuseExport(const ContractRequest &request, bool signedOnly) const;
    Json channelJson(const Note &note, const QString &kind) const;
    ContractReply exportNote(const ContractRequest &request);
    ContractReply readExchange(const ContractRequest &request);
    ContractReply retryExchange(const ContractRequest &request);
    void installExchangeControlRoutes(ContractBackend &backend);

    std::shared_ptr<SignatureContract> m_signatures;
    std::shared_ptr<PatientsContract> m_patients;
    std::weak_ptr<EncountersContract> m_encounters;
    std::function<std::optional<QString>(const QString &)> m_tokenHolder;
    QMap<QString, Note> m_notes;
    QStringList m_order;
    bool m_checkServiceContexts = true;
};

// Installs the workspace contract over the demo patients, encounters and
// signature preferences, and returns its state for the test hooks.
std::shared_ptr<WorkspaceContract> installWorkspaceContract(ContractBackend &backend,
                                                            std::shared_ptr<SignatureContract> signatures,
                                                            std::shared_ptr<PatientsContract> patients,
                                                            std::shared_ptr<EncountersContract> encounters);

} // namespace np::test
