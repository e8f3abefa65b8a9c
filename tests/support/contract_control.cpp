/*
 * Turns JSON bodies posted by end-to-end tests into faults on the contract backend. A posted fault
 * is checked in steps (body, count, path, description), and only then injected and noted in a list
 * that the three routes of one area share. Clearing and releasing walk that list, so they touch
 * only methods and patterns injected through the same area. Requests still held must be released
 * before the list is cleared, since releasing afterwards finds no entries.
 */
#include "tests/support/contract_control.h"

#include "tests/support/contract_backend.h"

#include <QRegularExpression>

#include <algorithm>
#include <memory>

#include <string>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// False for a missing key, for 3.0 and for "3". Callers test this first, so that the at() and
// get<int>() after it do not throw.
bool isInteger(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer();
}

bool isErrorCode(const Json &value)
{
    // Static, so the expression is compiled once and reused by later calls.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,100}$"));
    return value.is_string() && pattern.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

} // namespace

std::optional<int> controlTimes(const ContractRequest &request)
{
    // Must come before the parse: an empty body is not a JSON document and would otherwise be
    // refused instead of counting as 1.
    if (request.body.trimmed().isEmpty())
        return 1;
    const auto body = request.objectBody();
    if (!body)
        return std::nullopt;
    if (!body->contains("times"))
        return 1;
    if (!isInteger(*body, "times"))
        return std::nullopt;
    // {"times": 5} gives 5, while {"times": 0} and {"times": 101} give none.
    const int times = body->at("times").get<int>();
    return times >= 1 && times <= 100 ? std::optional<int>(times) : std::nullopt;
}

std::optional<ContractFault> controlFault(const Json &body)
{
    // A missing kind means "reply". A kind that is not a string becomes empty text, matches no
    // branch and ends in none.
    const Json kindValue = body.value("kind", Json("reply"));
    const std::string kind = kindValue.is_string() ? kindValue.get<std::string>() : std::string();
    if (kind == "reply") {
        // The order matters: status is known to be an integer before it is read. A missing code
        // becomes null, which isErrorCode() refuses.
        if (!isInteger(body, "status") || body.at("status").get<int>() < 400
            || body.at("status").get<int>() > 599 || !isErrorCode(body.value("code", Json())))
            return std::nullopt;
        // The temporary string behind c_str() lives until the whole expression ends, by which time
        // error() has written it into the body.
        return ContractFault::answer(ContractReply::error(
            body.at("status").get<int>(), body.at("code").get<std::string>().c_str(), "Injected failure"));
    }
    if (kind == "drop")
        return ContractFault::dropConnection();
    if (kind == "hold")
        return ContractFault::hold();
    if (kind == "malformed")
        return ContractFault::malformedBody();
    if (kind == "delay" && isInteger(body, "delayMs") && body.at("delayMs").get<int>() >= 0
        && body.at("delayMs").get<int>() <= 120000)
        return ContractFault::delayed(std::chrono::milliseconds(body.at("delayMs").get<int>()));
    return std::nullopt;
}

void installFaultControl(ContractBackend &backend, const QString &control, const QStringList &pathPrefixes,
                         std::function<std::optional<ContractFault>(const Json &)> faultOf)
{
    // The handlers outlive this call, so they capture a pointer; the backend it points to is the
    // one that stores them.
    ContractBackend *const server = &backend;
    if (!faultOf)
        faultOf = controlFault;
    // The patterns faults were injected for, so that clearing touches only them.
    auto injected = std::make_shared<QList<std::pair<QByteArray, QString>>>();
    backend.route("POST", control + QStringLiteral("/faults"),
                  [server, injected, pathPrefixes, faultOf](const ContractRequest &request) {
                      const auto body = request.objectBody();
                      const auto times = controlTimes(request);
                      // Both are tested because an empty body gives a count of 1 but no object.
                      if (!body || !times || !body->contains("method") || !body->contains("path"))
                          return controlRefusal("method and path are required");
                      const QByteArray method =
                          QByteArray::fromStdString(body->value("method", std::string()));
                      const QString pattern = QString::fromStdString(body->value("path", std::string()));
                      // A plain text comparison with the start of the pattern; with an empty
                      // prefix list every path is refused.
                      const bool known = std::any_of(
                          pathPrefixes.cbegin(), pathPrefixes.cend(),
                          [&pattern](const QString &prefix) { return pattern.startsWith(prefix); });
                      if (!known)
                          return controlRefusal("path is not a route of this area");
                      std::optional<ContractFault> fault = faultOf(*body);
                      if (!fault)
                          return controlRefusal("the fault is not one this backend plays");
                      // controlFault() leaves times at -1, which means all requests, so the count
                      // asked for has to be set here.
                      fault->times = *times;
                      server->injectFault(method, pattern, *fault);
                      injected->append({method, pattern});
                      return ContractReply::json(200, {{"injected", *body}});
                  });
    backend.route("POST", control + QStringLiteral("/faults/clear"),
                  [server, injected](const ContractRequest &) {
                      for (const auto &[method, pattern] : std::as_const(*injected))
                          server->clearFaults(method, pattern);
                      injected->clear();
                      return ContractReply::json(200, {{"cleared", true}});
                  });
    backend.route("POST", control + QStringLiteral("/faults/release"),
                  [server, injected](const ContractRequest &) {
                      int released = 0;
                      // Adds up the counts per entry: 2 requests held on one route and 1 on
                      // another answer {"released": 3}.
                      for (const auto &[method, pattern] : std::as_const(*injected))
                          released += server->releaseHeld(method, pattern);
                      return ContractReply::json(200, {{"released", released}});
                  });
}

// The fault handler returns this before it injects or notes anything, so a refused request changes
// no state.
ContractReply controlRefusal(const char *message)
{
    return ContractReply::json(400, {{"error", {{"code", "INVALID_CONTROL"}, {"message", message}}}});
}

} // namespace np::test
