/*
 * Replies are queued in `script`, and read, prepare and export calls all pass through next(),
 * which records the call, takes the front reply, waits if it is held, and then throws or hands the
 * reply back. One queue serves the three kinds, so replies must stand in the order the calls will
 * arrive. The builder functions share one identity and pass their JSON through the application's
 * own fromJson parsers, so scripted statuses, receipts and documents meet the same checks as
 * decoded answers.
 */
#pragma once

// A notes workspace gateway that answers the exchange calls from a script,
// can hold a call until the test lets it go (or its cancellation aborts it,
// as the real gateway does), and the documents of one signed note's exchange.

#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "foundation/digest.h"

#include <QByteArray>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace np::test {

using Json = nlohmann::ordered_json;

// Each is 64 characters, the length of a SHA-256 digest in hex. They differ so that a note
// fingerprint put in place of an artifact fingerprint does not compare equal.
inline const QString kFingerprint = QString(64, QLatin1Char('a'));
inline const QString kArtifactFingerprint = QString(64, QLatin1Char('b'));

// The patient id stands both on the snapshot and in its source, and the source's organization is
// the one exchangeIdentity() passes, so these values have to change together.
inline PatientSignedNoteSnapshot signedSnapshot()
{
    PatientSignedNoteSnapshot snapshot;
    snapshot.noteId = QStringLiteral("note-1");
    snapshot.patientId = QStringLiteral("patient-1");
    snapshot.revisionId = QStringLiteral("rev-1");
    snapshot.contentFingerprint = kFingerprint;
    snapshot.content = QStringLiteral("Progress note\nCough for three days.\n\nPlan\nRest and fluids.");
    snapshot.source = {QStringLiteral("patient-1"), QStringLiteral("org-1"), 1};
    snapshot.status = PatientNoteListStatus::signed_;
    return snapshot;
}

inline SignedNoteExchangeSnapshot exchangeIdentity()
{
    return SignedNoteExchangeSnapshot(QStringLiteral("org-1"), signedSnapshot());
}

// The id varies with the format while the fingerprint does not, so the artifacts of two formats
// are told apart by id alone.
inline SignedNoteExchangeArtifact artifactOf(SignedNoteExchangeFormat format)
{
    return {QStringLiteral("gen-") + signedNoteExchangeFormatWireName(format), kArtifactFingerprint};
}

// One channel on the wire: "ready" carries its artifact, "retry_available"
// the job to name, "unavailable" the reason code.
inline Json channelJson(SignedNoteExchangeFormat format, const std::string &state,
                        const std::string &reasonCode = "SIGNED_NOTE_EXCHANGE_UNAVAILABLE")
{
    // All the keys are written whatever the state. A state with no branch below, such as
    // "preparing", leaves artifact, retry and reasonCode null.
    Json channel{{"state", state}, {"artifact", nullptr}, {"retry", nullptr}, {"reasonCode", nullptr}};
    if (state == "ready")
        channel["artifact"] = artifactOf(format).toJson();
    if (state == "retry_available")
        channel["retry"] = {{"expectedJobId", "job-7"}};
    if (state == "unavailable")
        channel["reasonCode"] = reasonCode;
    return channel;
}

// The reason code is handed to both channels but lands only in an unavailable one:
// exchangeStatus("ready", "unavailable", "X") gives fhir an artifact and a null reason, and ccda
// the reason X.
inline SignedNoteExchangeStatus
exchangeStatus(const std::string &fhir, const std::string &ccda,
               const std::string &reasonCode = "SIGNED_NOTE_EXCHANGE_UNAVAILABLE")
{
    const SignedNoteExchangeSnapshot identity = exchangeIdentity();
    const Json json{{"schemaVersion", "signed-note-exchange-v1"},
                    {"snapshot", identity.map()},
                    {"channels",
                     {{"fhir", channelJson(SignedNoteExchangeFormat::fhir, fhir, reasonCode)},
                      {"ccda", channelJson(SignedNoteExchangeFormat::ccda, ccda, reasonCode)}}}};
    return SignedNoteExchangeStatus::fromJson(json, identity);
}

// exchangeDocument() derives both the digest and the base64 text from these bytes, so the two stay
// in agreement when the text changes.
inline QByteArray documentBytes(SignedNoteExchangeFormat format)
{
    return format == SignedNoteExchangeFormat::fhir
               ? QByteArrayLiteral("{\n  \"resourceType\": \"Bundle\",\n  \"type\": \"document\"\n}")
               : QByteArrayLiteral("<?xml version=\"1.0\"?>\n<ClinicalDocument>\n</ClinicalDocument>");
}

inline SignedNoteExchangeExport exchangeDocument(SignedNoteExchangeFormat format)
{
    const SignedNoteExchangeSnapshot identity = exchangeIdentity();
    const QByteArray bytes = documentBytes(format);
    const Json json{{"schemaVersion", "signed-note-exchange-export-v1"},
                    {"snapshot", identity.map()},
                    {"format", signedNoteExchangeFormatWireName(format).toStdString()},
                    {"mimeType", signedNoteExchangeFormatMimeType(format).toStdString()},
                    {"artifact", artifactOf(format).toJson()},
                    {"contentSha256", sha256Hex(bytes).toStdString()},
                    {"contentBase64", bytes.toBase64().toStdString()}};
    // The expected artifact, identity and format are the ones just written into the JSON, so the
    // document always agrees with what the parser is told to expect.
    return SignedNoteExchangeExport::fromJson(json, artifactOf(format), identity, format);
}

// What one scripted exchange call does.
struct ScriptedReply {
    // Runs after any wait, so a held refusal fails only once it is let go. It has to throw: if it
    // returned, the call would go on and answer.
    std::function<void()> fail; // throws; none: answers
    // Only a read hands this on; an export looks at documentFormat, and a prepare uses neither.
    SignedNoteExchangeStatus status = exchangeStatus("preparing", "preparing");
    SignedNoteExchangeFormat documentFormat = SignedNoteExchangeFormat::fhir;
    bool hold = false; // waits for release() or its cancellation

    static ScriptedReply answer(SignedNoteExchangeStatus status) { return {{}, std::move(status)}; }
    static ScriptedReply document(SignedNoteExchangeFormat format)
    {
        ScriptedReply reply;
        reply.documentFormat = format;
        return reply;
    }
    static ScriptedReply refusal(int status, std::optional<QString> code = std::nullopt)
    {
        ScriptedReply reply;
        // Status and code are captured by value because the lambda runs long after refusal() has
        // returned.
        reply.fail = [status, code] { throw CanonicalWorkspaceException(status, code); };
        return reply;
    }
    // Callable only on a temporary or a moved reply, so it chains onto a factory, as in
    // ScriptedReply::refusal(503).held().
    ScriptedReply held() &&
    {
        hold = true;
        return std::move(*this);
    }
};

class ScriptedExchangeGateway final : public PatientNotesWorkspaceGateway {
public:
    struct Call {
        std::string kind; // "read", "prepare", "export"
        SignedNoteExchangeFormat format = SignedNoteExchangeFormat::fhir;
        std::optional<QString> expectedJobId;
        CanonicalExportCancellation cancellation;
    };

    // Replies in order; a call beyond the script answers the last status read.
    std::deque<ScriptedReply> script;
    // A call is added before it waits, so a held call can already be inspected here, along with
    // the cancellation it was given.
    std::vector<Call> calls;
    bool current = true;
    // How many calls are waiting at this moment. A test can watch it to know that a call has
    // reached its wait before releasing or cancelling it.
    int held = 0;

    // Lets go every call waiting on the present gate. The new gate is put in place before the old
    // one is cancelled, because cancelling may resume a waiter at once, and a held call made from
    // there must find a gate that is still shut.
    void release()
    {
        CanonicalExportCancellation gate = m_gate;
        m_gate = {};
        gate.cancel();
    }
    int count(const std::string &kind) const
    {
        return int(
            std::count_if(calls.begin(), calls.end(), [&kind](const Call &c) { return c.kind == kind; }));
    }

    // With no co_await or co_return in the body this is a plain function, so the exception leaves
    // the call itself instead of being stored in a task. The same holds for the other unscripted
    // reads and for exportSigned.
    QCoro::Task<PatientNotesWorkspacePage> readPage(std::optional<QString>, QString, QString) override
    {
        throw std::logic_error("not scripted");
    }
    QCoro::Task<PatientNotesWorkspaceEntry> readEntry(QString, QString, QString) override
    {
        throw std::logic_error("not scripted");
    }
    QCoro::Task<PatientSignedNoteSnapshot> readSigned(QString, QString, QString) override
    {
        throw std::logic_error("not scripted");
    }
    QCoro::Task<PatientLegacyDraftView> readLegacyDraft(PatientLegacyDraftRoute) override
    {
        throw std::logic_error("not scripted");
    }
    QCoro::Task<PatientSignedNoteExport> exportSigned(PatientSignedNoteExportFormat, bool, QString,
                                                      PatientSignedNoteSnapshot) override
    {
        throw std::logic_error("not scripted");
    }

    QCoro::Task<SignedNoteExchangeStatus>
    readSignedExchange(SignedNoteExchangeSnapshot, CanonicalExportCancellation cancellation) override
    {
        Call call{"read", {}, {}, cancellation};
        auto waiting = next(std::move(call));
        ScriptedReply reply = co_await std::move(waiting);
        co_return reply.status;
    }
    // The reply only decides whether to wait or fail. The receipt is built from the caller's own
    // identity and format, so it answers exactly what was asked.
    QCoro::Task<SignedNoteExchangeRetryReceipt>
    prepareSignedExchange(SignedNoteExchangeSnapshot identity, SignedNoteExchangeFormat format,
                          std::optional<QString> expectedJobId,
                          CanonicalExportCancellation cancellation) override
    {
        Call call{"prepare", format, expectedJobId, cancellation};
        auto waiting = next(std::move(call));
        co_await std::move(waiting);
        const Json receipt{{"schemaVersion", "signed-note-exchange-retry-v1"},
                           {"snapshot", identity.map()},
                           {"kind", signedNoteExchangeFormatWireName(format).toStdString()},
                           {"queued", true},
                           {"replayed", false}};
        co_return SignedNoteExchangeRetryReceipt::fromJson(receipt, identity, format);
    }
    QCoro::Task<SignedNoteExchangeExport>
    exportSignedExchange(SignedNoteExchangeSnapshot, SignedNoteExchangeFormat format,
                         SignedNoteExchangeArtifact, CanonicalExportCancellation cancellation) override
    {
        Call call{"export", format, {}, cancellation};
        auto waiting = next(std::move(call));
        ScriptedReply reply = co_await std::move(waiting);
        // The document follows the reply, not the requested format, so a test can answer with the
        // wrong one. A ccda export needs ScriptedReply::document(ccda) in the script, since a
        // reply defaults to fhir.
        SignedNoteExchangeExport document = exchangeDocument(reply.documentFormat);
        co_return document;
    }

    // A plain flag that next() does not consult: scripted calls still answer after close(), and it
    // is for the caller to notice that the gateway is no longer current.
    bool isCurrent() const override { return current; }
    void close() override { current = false; }

private:
    // QCoro tasks start at once, so the call is recorded and its reply taken before the caller
    // awaits. Two overlapping calls therefore take replies in the order they were made, not in the
    // order they finish.
    QCoro::Task<ScriptedReply> next(Call call)
    {
        calls.push_back(call);
        ScriptedReply reply = script.empty() ? ScriptedReply::answer(m_lastStatus()) : script.front();
        if (!script.empty())
            script.pop_front();
        if (reply.hold) {
            ++held;
            CanonicalExportCancellation gate = m_gate;
            // Cancelling the call opens the gate it waits on, so one wait covers both release()
            // and cancellation. The captured gate is const inside the lambda, hence the copy that
            // is cancelled; copies share one state.
            const auto id =
                call.cancellation.addListener([gate] { CanonicalExportCancellation(gate).cancel(); });
            co_await gate.cancelled();
            call.cancellation.removeListener(id);
            --held;
        }
        // Checked after the wait and before the scripted failure, so a cancelled call ends as
        // superseded even when its reply was a refusal. It applies to calls that were never held
        // too.
        if (call.cancellation.isCancelled())
            throw CanonicalWorkspaceSuperseded();
        if (reply.fail)
            reply.fail();
        // Only a read that succeeds moves the remembered status. With one ready reply in the
        // script, the first read returns it and every later one repeats it.
        if (call.kind == "read")
            m_last = reply.status;
        co_return reply;
    }
    SignedNoteExchangeStatus m_lastStatus() const { return m_last; }

    CanonicalExportCancellation m_gate;
    SignedNoteExchangeStatus m_last = exchangeStatus("preparing", "preparing");
};

} // namespace np::test
