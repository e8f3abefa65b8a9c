#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The transient note API as a stateful fake, every route under
// /api/v2/transient-notes: notes with their versions and deadlines, stream
// windows on the dictation core's speech endpoint, appended turns with the
// ordered-capture receipts (sequence numbers, an anchor chained over every
// segment, the identity cue left open by the last turn), generation that
// runs over a few polls, share links, the conversion grace period,
// conversion and deletion. Errors come as {"success": false, "error":
// {"code", "message", "traceId"}}.
//
// Every route goes through the backend, so ContractBackend::injectFault
// works on each of them (any status, an HTML error page, a stall, a dropped
// connection); the control routes expose the same to the end-to-end tests.
// Times are read from Clock::current(), so a test's manual clock moves the
// server's deadlines with the client's.
class TransientContract : public std::enable_shared_from_this<TransientContract> {
public:
    using Json = nlohmann::ordered_json;

    static constexpr qint64 maxWindows = 6;
    static constexpr qint64 maxActiveCaptureMs = 5'400'000;
    static constexpr qint64 windowMs = 15 * 60 * 1000;
    static constexpr qint64 urlLifetimeMs = 5 * 60 * 1000;
    static constexpr qint64 finalResultGraceMs = 30 * 1000;
    static constexpr qint64 conversionGraceSeconds = 900;
    static constexpr qint64 noteLifetimeSeconds = 24 * 3600;
    static constexpr qint64 shareLifetimeSeconds = 3600;

    // The three list items of the clinician home's demo, their deadlines
    // counted from `now`: one draft in progress, one converted, one past its
    // deadline; only the first counts as open work.
    static Json demoSessions(const QDateTime &now);
    // The standalone backend's demo: drafts due in hours, in minutes and in
    // seconds (the last one still empty), one converted and one expired.
    void seedDemoNotes(const QDateTime &now);

    // Replaces every note by the list items given, each kept exactly as the
    // list answers it; an item without an id (or no object at all) is listed
    // as it is and nothing else.
    void setSessions(Json sessions);
    // The list as GET /api/v2/transient-notes?includeExpired=1 answers it.
    Json sessions() const;
    // How many times the list was read, refusals included: what tells a
    // client's own deadline from a request.
    qint64 listReads() const { return m_listReads; }

    // The content policy of notes created from now on ("deidentified-v1"
    // unless set).
    void setNewNotePolicy(QString contentPolicyVersion) { m_newNotePolicy = std::move(contentPolicyVersion); }
    // How many polls a generation stays "in_progress" (2 unless set), and
    // whether it then ends "usable" or "failed".
    void setGenerationPolls(int polls) { m_generationPolls = polls; }
    void setGenerationFails(bool fails) { m_generationFails = fails; }
    // Segment and close replies echo this "captureCalendar" (null: none)
    // instead of the stored one, to try the client's acknowledgement check.
    void setCalendarEcho(Json echo)
    {
        m_calendarEcho = std::move(echo);
        m_echoOverride = true;
    }
    void clearCalendarEcho() { m_echoOverride = false; }
    // Who hears POST /contract-control/transient/mode: the feature flags.
    void setModeSwitch(std::function<void(bool enabled)> modeSwitch) { m_modeSwitch = std::move(modeSwitch); }
    // The region the stream windows name ("us-east-1" unless set).
    void setRegion(QString region) { m_region = std::move(region); }

    // A note as GET /api/v2/transient-notes/{id} answers it (without moving
    // its generation on); none when there is no such note.
    std::optional<Json> note(const QString &id) const;
    // The segments appended to a note, in sequence.
    QList<Json> segments(const QString &id) const;
    bool hasNote(const QString &id) const;
    // The wss address of a stream window in `region`: the dictation core's
    // regional speech endpoint, port 8443.
    static QString streamUrl(const QString &region, const QString &awsSessionId);

    void install(ContractBackend &backend);
    // Under /contract-control/:
    //   POST transient-notes {"sessions": [...]}  replaces the list (setSessions)
    //   GET transient/reads                       {"listReads"}
    //   POST transient/mode {"enabled": bool}     turns transient mode on or off
    //        in the feature flags: {"enabled"}
    //   POST transient/policy {"contentPolicyVersion"}   the policy of new
    //        notes: {"contentPolicyVersion"}
    //   POST transient/generation {"polls": 0..90, "fails": bool}: how later
    //        generations run: {"polls", "fails"}
    //   POST transient/faults {"method", "path" under /api/v2/transient-notes,
    //        "kind": "reply" (with "status" 400..599 and "code") | "html"
    //        (an HTML error page, "status" 400..599, 502 when absent) |
    //        "stall" (the head and no body) | "drop" | "hold" | "malformed" |
    //        "delay" (with "delayMs"), "times": 1..100}, and
    //        transient/faults/clear, transient/faults/release
    void installControlRoutes(ContractBackend &backend);

private:
    struct Window {
        QString id;
        QString awsSessionId;
        qint64 index = 0;
        bool closed = false;
        bool revoked = false;
    };
    struct Share {
        QString id;
        QDateTime createdAt;
        QDateTime expiresAt;
        std::optional<QDateTime> revokedAt;
    };
    struct Note {
        QString id;
        QString status = QStringLiteral("draft");
        qint64 version = 1;
        std::optional<QString> encounterType;
        std::optional<QString> noteTemplate;
        std::optional<QString> specialty;
        Json contentJson;
        std::optional<QString> rawText;
        QString lifecycleState = QStringLiteral("draft");
        qint64 captureActiveMs = 0;
        Json captureCalendar;
        QString policy = QStringLiteral("deidentified-v1");
        qint64 streamWindowCount = 0;
        qint64 generationSuccessCount = 0;
        QString generationStatus = QStringLiteral("not_started");
        int pollsLeft = 0;
        bool contentFrozen = false;
        bool isConverted = false;
        QDateTime createdAt;
        QDateTime updatedAt;
        QDateTime expiresAt;
        std::optional<QDateTime> conversionDeadlineAt;
        std::optional<QString> convertedToNoteId;
        // Ordered capture.
        qint64 nextSequenceNo = 0;
        QString anchorReceipt;
        QString identityCue = QStringLiteral("none");
        QString identityContext;
        std::vector<Window> windows;
        QList<Json> segments;
        // Answers already given under an idempotency key.
        QMap<QString, Json> generations;
        std::optional<QString> graceKey;
        QMap<QString, Json> conversions;
        std::vector<Share> shares;
        // The list item exactly as a test gave it.
        std::optional<Json> pinnedSummary;

        QString captureContract() const;
        std::optional<QDateTime> effectiveExpiresAt() const;
        bool hasCapture() const { return nextSequenceNo > 0; }
        bool hasUsableDraft() const;
        Json snapshot() const;
        Json summary() const;
        Json session(const QDateTime &now) const;
    };
    struct Entry {
        QString noteId; // empty for a stray item
        Json stray;
    };

    Note *find(const QString &id);
    const Note *find(const QString &id) const;
    Note &add(Note note);
    // The note of "{sessionId}", or the refusal: 401 without a token, 404
    // for no such note, 410 once its deadline has passed.
    std::optional<ContractReply> refuse(const ContractRequest &request, Note *&note);
    static ContractReply failure(int status, const char *code, const char *message,
                                 Json extra = Json::object());
    static ContractReply success(int status, Json data);
    Json calendarEchoFor(const Note &note) const;
    QString nextTraceId();

    ContractReply list(const ContractRequest &request);
    ContractReply create(const ContractRequest &request);
    ContractReply read(const ContractRequest &request);
    ContractReply update(const ContractRequest &request);
    ContractReply remove(const ContractRequest &request);
    ContractReply issueWindow(const ContractRequest &request);
    ContractReply appendSegments(const ContractRequest &request);
    ContractReply closeWindow(const ContractRequest &request);
    ContractReply generate(const ContractRequest &request);
    ContractReply beginGrace(const ContractRequest &request);
    ContractReply convert(const ContractRequest &request);
    ContractReply listShares(const ContractRequest &request);
    ContractReply createShare(const ContractRequest &request);
    ContractReply revokeShare(const ContractRequest &request);

    std::vector<Note> m_notes;
    QList<Entry> m_order;
    QString m_newNotePolicy = QStringLiteral("deidentified-v1");
    int m_generationPolls = 2;
    bool m_generationFails = false;
    Json m_calendarEcho;
    bool m_echoOverride = false;
    std::function<void(bool)> m_modeSwitch;
    QString m_region = QStringLiteral("us-east-1");
    int m_nextNote = 1;
    int m_nextWindow = 1;
    int m_nextShare = 1;
    qint64 m_listReads = 0;
    int m_nextConversion = 1;
    int m_nextTrace = 1;
};

std::shared_ptr<TransientContract> installTransientContract(ContractBackend &backend);

} // namespace np::test
