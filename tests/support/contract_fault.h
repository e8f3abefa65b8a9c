#pragma once

#include "tests/support/contract_reply.h"

#include <chrono>
#include <functional>
#include <string>

namespace np {
class TimerFactory;
}

namespace np::test {

// A misbehaviour the contract backend plays instead of (or before) a route's
// normal answer.
struct ContractFault {
    enum class Kind {
        Reply,          // answer with `reply` instead of the route
        Delay,          // answer normally after `delay`, on the event loop
        Hold,           // keep the request until the test releases it
        MalformedBody,  // status 200, JSON content type, a body that is not JSON
        OversizedBody,  // status 200 with `size` bytes, chunked or with a length
        TruncatedBody,  // announce more bytes than are sent, then close
        DropConnection, // close the connection without answering
        Rewrite,        // answer as the route would, passed through `rewrite` first
        StalledBody,    // status 200 announcing more than `size` bytes, sends `size`, then nothing more
        TrickledBody,   // the route's answer in `size`-byte pieces, one every `delay` on `timers`
    };

    Kind kind = Kind::Reply;
    ContractReply reply;
    std::chrono::milliseconds delay{0};
    qint64 size = 0;
    bool chunked = false;
    int times = -1; // how many requests it affects; -1 for all
    std::function<void(ContractReply &)> rewrite;
    // Where a delay's time passes: none for the event loop's real time.
    TimerFactory *timers = nullptr;

    static ContractFault of(Kind kind)
    {
        ContractFault fault;
        fault.kind = kind;
        return fault;
    }
    static ContractFault answer(ContractReply reply)
    {
        ContractFault fault;
        fault.reply = std::move(reply);
        return fault;
    }
    static ContractFault status(int status, QByteArray body = {})
    {
        return answer(ContractReply::text(status, std::move(body), "application/json"));
    }
    static ContractFault delayed(std::chrono::milliseconds delay)
    {
        ContractFault fault = of(Kind::Delay);
        fault.delay = delay;
        return fault;
    }
    // The delay passes on `timers` (a test's manual clock): the answer goes
    // out when the test moves its time past it, never by real waiting.
    static ContractFault delayedOn(std::chrono::milliseconds delay, TimerFactory &timers)
    {
        ContractFault fault = delayed(delay);
        fault.timers = &timers;
        return fault;
    }
    static ContractFault hold() { return of(Kind::Hold); }
    static ContractFault malformedBody() { return of(Kind::MalformedBody); }
    static ContractFault oversizedBody(qint64 size, bool chunked = false)
    {
        ContractFault fault = of(Kind::OversizedBody);
        fault.size = size;
        fault.chunked = chunked;
        return fault;
    }
    static ContractFault truncatedBody() { return of(Kind::TruncatedBody); }
    // The head and the first `size` bytes of the body arrive (none for 0);
    // the rest never does, and the connection stays open: a client waits in
    // its body.
    static ContractFault stalledBody(qint64 size)
    {
        ContractFault fault = of(Kind::StalledBody);
        fault.size = size;
        return fault;
    }
    // The route's answer, its head and first piece at once, then one piece
    // of `size` bytes each time `interval` passes on `timers` (a test's
    // manual clock): a slow body that never falls quiet for longer.
    static ContractFault trickledBody(qint64 size, std::chrono::milliseconds interval, TimerFactory &timers)
    {
        ContractFault fault = of(Kind::TrickledBody);
        fault.size = size;
        fault.delay = interval;
        fault.timers = &timers;
        return fault;
    }
    static ContractFault dropConnection() { return of(Kind::DropConnection); }
    // The route still runs (and changes the contract's state as usual); only
    // what reaches the client is bent.
    static ContractFault rewritten(std::function<void(ContractReply &)> rewrite)
    {
        ContractFault fault = of(Kind::Rewrite);
        fault.rewrite = std::move(rewrite);
        return fault;
    }

    // How bentList() spoils a list in an answer.
    enum class ListBend {
        WrongMembers, // its records replaced by a number and a text
        NotAList,     // an object holding its records by position instead
    };
    // The route's answer with the list at `pointer` (a JSON pointer; "" for
    // the whole body) bent: what a client must refuse as unreadable rather
    // than show as an empty list.
    static ContractFault bentList(std::string pointer, ListBend bend)
    {
        return rewritten([pointer, bend](ContractReply &reply) {
            using Json = nlohmann::ordered_json;
            Json body = Json::parse(reply.body.toStdString());
            Json &list = body[Json::json_pointer(pointer)];
            if (bend == ListBend::WrongMembers) {
                list = Json::array({42, "not a record"});
            } else {
                Json byPosition = Json::object();
                for (std::size_t index = 0; index < list.size(); ++index)
                    byPosition[std::to_string(index)] = list[index];
                list = byPosition;
            }
            reply.body = QByteArray::fromStdString(body.dump());
        });
    }

    ContractFault once() const
    {
        ContractFault copy = *this;
        copy.times = 1;
        return copy;
    }
};

} // namespace np::test
