/*
 * Serves the diagnostics intake route on the contract backend and answers it the way a test has
 * chosen. A posted document passes the header and body checks, is kept in the received list, and
 * only then does the current answer decide the reply. The never-in-time answer works differently:
 * it is a hold fault placed on the route in the backend, so changing the answer may also change
 * the backend's faults.
 */
#include "tests/support/diagnostics_contract.h"

#include "tests/support/contract_backend.h"

#include <array>
#include <utility>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// Both name lookups read this table, so a new answer needs its row here and the array size raised.
constexpr std::array<std::pair<DiagnosticsContract::Answer, const char *>, 5> answerNames{{
    {DiagnosticsContract::Answer::Accepted, "accepted"},
    {DiagnosticsContract::Answer::OkNotAccepted, "ok_not_accepted"},
    {DiagnosticsContract::Answer::OtherEventId, "other_event_id"},
    {DiagnosticsContract::Answer::ServerError, "server_error"},
    {DiagnosticsContract::Answer::NeverInTime, "never_in_time"},
}};

ContractReply refused(int status, const char *code)
{
    return ContractReply::json(status, {{"error", {{"code", code}}}});
}

bool isText(const Json &document, const char *key)
{
    return document.contains(key) && document.at(key).is_string();
}

// An event id that differs from `eventId` in its last digit.
std::string otherEventId(std::string eventId)
{
    if (eventId.empty())
        return "0";
    // The result always differs from the input: "ab7" becomes "ab0", and "ab0" becomes "ab1".
    eventId.back() = eventId.back() == '0' ? '1' : '0';
    return eventId;
}

} // namespace

QString DiagnosticsContract::path()
{
    return QStringLiteral("/api/v2/client/diagnostics");
}

std::optional<DiagnosticsContract::Answer> DiagnosticsContract::answerNamed(const QString &name)
{
    for (const auto &[answer, text] : answerNames) {
        if (name == QLatin1String(text))
            return answer;
    }
    return std::nullopt;
}

QString DiagnosticsContract::nameOf(Answer answer)
{
    for (const auto &[candidate, text] : answerNames) {
        if (candidate == answer)
            return QString::fromLatin1(text);
    }
    return {};
}

void DiagnosticsContract::install(ContractBackend &backend)
{
    // The backend is borrowed, while the route handler shares ownership of the contract, which
    // must therefore already be held by a shared_ptr.
    m_backend = &backend;
    backend.route("POST", path(), [self = shared_from_this()](const ContractRequest &request) {
        return self->receive(request);
    });
}

void DiagnosticsContract::setAnswer(Answer answer)
{
    const bool wasHolding = m_answer == Answer::NeverInTime;
    m_answer = answer;
    // Faults change only when holding starts or stops: going from Accepted to ServerError leaves
    // them alone, while going from NeverInTime to Accepted clears the hold.
    if (m_backend == nullptr || wasHolding == (answer == Answer::NeverInTime))
        return;
    m_backend->clearFaults("POST", path());
    if (answer == Answer::NeverInTime)
        m_backend->injectFault("POST", path(), ContractFault::hold());
}

ContractReply DiagnosticsContract::receive(const ContractRequest &request)
{
    // The intake is anonymous: a token sent along is a client leaking one.
    if (request.header("authorization"))
        return refused(400, "AUTHORIZATION_NOT_ACCEPTED");
    const QByteArray contentType = request.header("content-type").value_or(QByteArray()).trimmed().toLower();
    // A missing header reads as empty and gets 415; a prefix match lets "application/json;
    // charset=utf-8" through.
    if (!contentType.startsWith("application/json"))
        return refused(415, "UNSUPPORTED_MEDIA_TYPE");
    // With exceptions off, malformed JSON comes back as a discarded value, which the next check
    // turns into a 400.
    Json document = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (document.is_discarded() || !document.is_object() || !isText(document, "reference")
        || !isText(document, "eventId"))
        return refused(400, "INVALID_EVENT");
    // Stored before the answer is chosen, so a document answered with 500 is kept too, and one
    // sent again appears twice.
    m_received.push_back(document);

    const std::string reference = document.at("reference").get<std::string>();
    const std::string eventId = document.at("eventId").get<std::string>();
    switch (m_answer) {
    case Answer::OkNotAccepted:
        // Only the status differs from the normal 202 reply.
        return ContractReply::json(200, {{"accepted", true}, {"reference", reference}, {"eventId", eventId}});
    case Answer::OtherEventId:
        return ContractReply::json(
            202, {{"accepted", true}, {"reference", reference}, {"eventId", otherEventId(eventId)}});
    case Answer::ServerError:
        return refused(500, "INTERNAL_ERROR");
    case Answer::Accepted:
    case Answer::NeverInTime: // a held request released by the test is answered normally
        break;
    }
    return ContractReply::json(202, {{"accepted", true}, {"reference", reference}, {"eventId", eventId}});
}

std::shared_ptr<DiagnosticsContract> installDiagnosticsContract(ContractBackend &backend)
{
    auto contract = std::make_shared<DiagnosticsContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
