#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QPointer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace np {
class TimerFactory;
}

namespace np::test {

class ContractBackend;
class EncountersContract;
class SignatureContract;
struct ContractReply;
struct ContractRequest;

// The backend of live dictation, as a stateful fake over the demo encounters
// and the demo clinician's signature preferences:
//   POST  /api/v2/notes   {"patient_id", "encounter_id", "raw_text", "capture_mode": "dictation"}
//         201 with the new draft note (version 1, no draft text yet)
//   POST  /api/v2/encounters/{encounterId}/dictation/recover   {}
//         {"data": the encounter's newest dictation draft, or null}
//   POST  /api/v2/encounters/{encounterId}/dictation/notes/{noteId}/recover
//         {"expectedVersion"}: {"data": that draft}; 409 "DICTATION_VERSION_CONFLICT"
//         when the draft stands at another version
//   POST  /api/v2/encounters/{encounterId}/dictation/stream-url   {"noteId"}
//         {"data": a stream window on the speech endpoint host of the build}
//   POST  /api/v2/encounters/{encounterId}/dictation/sessions/{sessionId}/transport-events
//         {"noteId", "event", "latencyMs"?, "safeCode"?}
//   POST  /api/v2/encounters/{encounterId}/dictation/segments
//         {"noteId", "sessionId", "segments"}: {"data": {"insertedCount",
//         "duplicateCount"}}; a result id already stored counts as a
//         duplicate, a new one must carry the next sequence number (409
//         "DICTATION_SEGMENT_SEQUENCE_GAP")
//   PATCH /api/v2/encounters/{encounterId}/dictation/notes/{noteId}/draft
//         {"draftText", "expectedVersion"}: {"data": {"noteId", "version",
//         "savedAt"}}; 409 "DICTATION_VERSION_CONFLICT" on a stale version
//   POST  /api/v2/encounters/{encounterId}/dictation/sessions/{sessionId}/close    {"noteId"}
//   POST  /api/v2/encounters/{encounterId}/dictation/sessions/{sessionId}/revoke   {"noteId", "reason"}
//   GET   /api/v2/notes/patient/{patientId}/note-families
//         one family per legacy note of the patient and per signed dictated
//         note; a signed addendum joins its target's family as its newest note
//   POST  /api/v2/pipeline/sign/{encounterId}/sign
//         the dictated note signed: {"success": true, "note", "signatureAppearance"}
//         with the signing clinician's signature in receipt form; the
//         attested text must be the saved draft text (409
//         "DICTATION_ATTESTED_TEXT_MISMATCH") and the preference version the
//         current one (409 "CLINICIAN_SIGNATURE_CHANGED")
// Every route wants "Authorization: Bearer <token>" (401 otherwise); the
// token's holder is the demo clinician unless a test says otherwise. Errors
// come as {"error": {"code", "message"}}.
//
// The demo dictation draft "dict-0001" stands on the open encounter "enc-3"
// of "patient-3" at version 3, with two segments of an earlier session. The
// drafts are the contract's own: the legacy note lists stay as they were.
//
// A sign-off can be answered otherwise on demand (answerNextSigns, holdNextSign,
// delayNextSign), from a test or through the control routes
// (installControlRoutes):
//   POST /contract-control/dictation/sign   {"answer": "other_preference_version"
//        | "signature_changed" | "hold" | "delay" (with "delayMs" up to
//        120000), "times": 1..100 (1 when absent)}: how the next sign-offs are
//        answered (see SignAnswer; a held or delayed one is then answered as
//        the route would): {"answering": body}
//   POST /contract-control/dictation/sign/release   answers the held sign-offs
//        as the route would: {"released": count}
//   POST /contract-control/dictation/demo-draft   puts back the demo's
//        dictated draft (putDemoDraft): {"noteId": "dict-0001"}
//   GET  /contract-control/dictation/notes/{noteId}   the dictated note as the
//        contract holds it: {"noteId", "encounterId", "patientId", "version",
//        "status", "draftText", "segments": [finalText, ...], "signedNote"}
//   GET  /contract-control/dictation/sessions   every stream session, oldest
//        first: {"sessions": [{"sessionId", "noteId", "state", "revokeReason",
//        "events": [event, ...]}]}
class DictationContract : public std::enable_shared_from_this<DictationContract> {
public:
    using Json = nlohmann::ordered_json;

    struct Draft {
        QString noteId;
        QString encounterId;
        QString patientId;
        qint64 version = 1;
        std::optional<QString> draftText;
        QString status = QStringLiteral("draft");
        QList<Json> segments; // as recovery answers them, in sequence order
        bool crashBoundaryRecovered = false;
        std::optional<Json> signedNote;
    };
    struct Session {
        QString sessionId;
        QString awsSessionId;
        QString encounterId;
        QString noteId;
        QString state = QStringLiteral("open"); // "open", "closed" or "revoked"
        QString revokeReason;
        QList<Json> events;
    };

    DictationContract(std::shared_ptr<EncountersContract> encounters,
                      std::shared_ptr<SignatureContract> signatures);

    void install(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    // Who holds a bearer token: an account id, or none to refuse it (401).
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);
    std::optional<Draft> draft(const QString &noteId) const;
    void putDraft(Draft draft);
    std::optional<Session> session(const QString &sessionId) const;
    QStringList sessionIds() const { return m_sessionOrder; }
    // The ids of the dictation drafts, in the order they were made.
    QStringList draftIds() const { return m_draftOrder; }
    // The region of the stream windows issued from now on.
    void setRegion(QString region) { m_region = std::move(region); }
    // The URL of a stream window of `region`, as the server presigns it.
    static QString streamUrl(const QString &region, const QString &awsSessionId);
    // Forgets a draft, as if it had never been made.
    void removeDraft(const QString &noteId);
    // Puts back the demo's dictated draft "dict-0001" of "patient-3" on
    // "enc-3" (also POST /contract-control/dictation/demo-draft).
    void putDemoDraft();

    // --- Sign answers on demand --------------------------------------------
    enum class SignAnswer {
        // The note is signed, but the acknowledgement's signature appearance
        // names the next preference version instead of the one signed with.
        otherPreferenceVersion,
        // 409 "CLINICIAN_SIGNATURE_CHANGED" whatever version was sent; nothing
        // is signed.
        signatureChanged,
    };
    // The next `times` sign-offs that reach the route are answered so, after
    // any answers queued before.
    void answerNextSigns(SignAnswer answer, int times = 1);
    // The next sign-off is kept unanswered until releaseHeldSigns(); it is
    // then answered as the route would answer it at that moment.
    void holdNextSign();
    // The next sign-off is answered, as the route would then, once `delay`
    // has passed on `timers` after it arrived (a test's manual clock: no
    // real waiting). Needs install() first, as holdNextSign() does.
    void delayNextSign(std::chrono::milliseconds delay, TimerFactory &timers);
    int releaseHeldSigns();

    void installControlRoutes(ContractBackend &backend);

private:
    struct Family {
        QString patientId;
        QList<Json> notes;
    };

    std::optional<QString> holder(const ContractRequest &request) const;
    std::optional<ContractReply> refuse(const ContractRequest &request) const;
    // The draft of the path's (or body's) note on the path's encounter, or the refusal.
    Draft *draftOn(const QString &encounterId, const QString &noteId);
    Session *sessionOn(const ContractRequest &request);
    Json recoveryOf(const Draft &draft) const;
    QList<Family> familiesOf(const QString &patientId) const;

    ContractReply createDraft(const ContractRequest &request);
    ContractReply recoverCurrent(const ContractRequest &request);
    ContractReply recoverExact(const ContractRequest &request);
    ContractReply issueStream(const ContractRequest &request);
    ContractReply transportEvent(const ContractRequest &request);
    ContractReply appendSegments(const ContractRequest &request);
    ContractReply saveDraft(const ContractRequest &request);
    ContractReply closeSession(const ContractRequest &request);
    ContractReply revokeSession(const ContractRequest &request);
    ContractReply noteFamilies(const ContractRequest &request) const;
    ContractReply sign(const ContractRequest &request);
    ContractBackend &backend() const;
    Json noteDocument(const Draft &draft) const;

    std::shared_ptr<EncountersContract> m_encounters;
    std::shared_ptr<SignatureContract> m_signatures;
    std::function<std::optional<QString>(const QString &)> m_tokenHolder;
    QMap<QString, Draft> m_drafts;
    QStringList m_draftOrder;
    QMap<QString, Session> m_sessions;
    QStringList m_sessionOrder;
    // Signed addenda by the note they amend.
    QMap<QString, QList<Json>> m_addenda;
    QString m_region = QStringLiteral("us-east-1");
    std::deque<SignAnswer> m_signAnswers;
    QPointer<ContractBackend> m_backend;
    int m_nextDraft = 2;
    int m_nextSession = 1;
};

std::shared_ptr<DictationContract> installDictationContract(ContractBackend &backend,
                                                            std::shared_ptr<EncountersContract> encounters,
                                                            std::shared_ptr<SignatureContract> signatures);

} // namespace np::test
