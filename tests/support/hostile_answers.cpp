#include "tests/support/hostile_answers.h"

#include <stdexcept>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// The route's own answer as a JSON object; a test that puts a hostile answer
// on a route that answers anything else is broken.
Json answerOf(const ContractReply &reply)
{
    Json document = Json::parse(reply.body.constBegin(), reply.body.constEnd(), nullptr, false);
    if (!document.is_object())
        throw std::logic_error("a hostile answer needs a route that answers a JSON object");
    return document;
}

// Bytes after the opening brace of a serialised object.
QByteArray insertedFirst(const QByteArray &object, const QByteArray &member)
{
    const QByteArray rest = object.mid(1);
    return "{" + member + (rest == "}" ? "" : ",") + rest;
}

} // namespace

const char *nameOf(Hostile hostile)
{
    switch (hostile) {
    case Hostile::DeepNesting:
        return "DeepNesting";
    case Hostile::RepeatedKey:
        return "RepeatedKey";
    case Hostile::WrongTypes:
        return "WrongTypes";
    case Hostile::NotJson:
        return "NotJson";
    case Hostile::Oversized:
        return "Oversized";
    case Hostile::Truncated:
        return "Truncated";
    case Hostile::Dropped:
        return "Dropped";
    case Hostile::Stalled:
        return "Stalled";
    }
    return "Unknown";
}

bool reachesTheReader(Hostile hostile)
{
    switch (hostile) {
    case Hostile::DeepNesting:
    case Hostile::RepeatedKey:
    case Hostile::WrongTypes:
    case Hostile::NotJson:
        return true;
    case Hostile::Oversized:
    case Hostile::Truncated:
    case Hostile::Dropped:
    case Hostile::Stalled:
        return false;
    }
    return false;
}

std::vector<Hostile> hostileAnswers(bool withStall)
{
    std::vector<Hostile> answers{Hostile::DeepNesting, Hostile::RepeatedKey, Hostile::WrongTypes,
                                 Hostile::NotJson,     Hostile::Oversized,   Hostile::Truncated,
                                 Hostile::Dropped};
    if (withStall)
        answers.push_back(Hostile::Stalled);
    return answers;
}

QByteArray hostileNesting(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

ContractFault hostileFault(Hostile hostile, const std::function<void(nlohmann::ordered_json &)> &breakTypes)
{
    switch (hostile) {
    case Hostile::DeepNesting:
        return ContractFault::rewritten([](ContractReply &reply) {
            answerOf(reply); // only on routes that answer an object
            reply.body = insertedFirst(reply.body, "\"nested\":" + hostileNesting());
        });
    case Hostile::RepeatedKey:
        // The first member twice: a reader that lets the last value win
        // would take the answer as it is.
        return ContractFault::rewritten([](ContractReply &reply) {
            const Json document = answerOf(reply);
            if (document.empty())
                throw std::logic_error("a repeated key needs an answer with a member");
            const auto first = document.begin();
            const QByteArray member =
                QByteArray::fromStdString(Json(first.key()).dump() + ":" + first.value().dump());
            reply.body = insertedFirst(reply.body, member);
        });
    case Hostile::WrongTypes:
        return ContractFault::rewritten([breakTypes](ContractReply &reply) {
            Json document = answerOf(reply);
            breakTypes(document);
            reply.body = QByteArray::fromStdString(document.dump());
        });
    case Hostile::NotJson:
        return ContractFault::malformedBody();
    case Hostile::Oversized:
        // Past the largest cap of any client (32 MiB), with its length
        // announced: the client stops at the headers.
        return ContractFault::oversizedBody(33 * 1024 * 1024);
    case Hostile::Truncated:
        return ContractFault::truncatedBody();
    case Hostile::Dropped:
        return ContractFault::dropConnection();
    case Hostile::Stalled:
        return ContractFault::hold();
    }
    throw std::logic_error("unknown hostile answer");
}

std::string describe(const std::exception_ptr &error)
{
    if (!error)
        return "success";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &known) {
        return known.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

} // namespace np::test
