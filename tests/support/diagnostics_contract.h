#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The backend's diagnostics intake:
//   POST /api/v2/client/diagnostics
// takes one event document (a JSON object, "Content-Type: application/json",
// no Authorization header) and answers 202 {"accepted": true, "reference",
// "eventId"} with the document's own reference and event id. A request that
// carries an Authorization header, another content type, or a body that is
// not a JSON object with a text reference and event id is refused with 400
// (415 for the content type) and is not received.
//
// Every route goes through the backend, so ContractBackend::injectFault works
// on it too; setAnswer covers the receipts a delivery must not trust.
class DiagnosticsContract : public std::enable_shared_from_this<DiagnosticsContract> {
public:
    enum class Answer {
        Accepted,      // 202 with the matching receipt
        OkNotAccepted, // 200 with the matching receipt
        OtherEventId,  // 202, accepted, the document's reference, another event id
        ServerError,   // 500 {"error": {"code": "INTERNAL_ERROR"}}
        // Held until the test releases it (ContractBackend::releaseHeld), so
        // the client's own limit ends the request; a released request is
        // received then and answered as Accepted. Replaces the route's other
        // injected faults, and is replaced by them.
        NeverInTime,
    };

    static QString path();                                         // "/api/v2/client/diagnostics"
    static std::optional<Answer> answerNamed(const QString &name); // "accepted", "ok_not_accepted", …
    static QString nameOf(Answer answer);

    void install(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------

    // Every document received with a well-formed request, oldest first,
    // including those answered with a fault.
    const QList<nlohmann::ordered_json> &received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    // How every later request is answered, until changed.
    void setAnswer(Answer answer);
    Answer answer() const { return m_answer; }

private:
    ContractReply receive(const ContractRequest &request);

    ContractBackend *m_backend = nullptr;
    Answer m_answer = Answer::Accepted;
    QList<nlohmann::ordered_json> m_received;
};

std::shared_ptr<DiagnosticsContract> installDiagnosticsContract(ContractBackend &backend);

} // namespace np::test
