#pragma once

#include "tests/support/contract_backend.h"
#include "tests/support/contract_fault.h"
#include "tests/support/task_failures.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace np::test {

// What a proxy that bends the backend's answers can hand the application
// for one request.
enum class Hostile {
    DeepNesting, // the route's answer with a member nested 100,000 arrays deep (about 200 KB)
    RepeatedKey, // the route's answer with its first key written twice
    WrongTypes,  // the route's answer with members of types its reader refuses
    NotJson,     // status 200, JSON content type, a document cut off in the middle
    Oversized,   // status 200 announcing more bytes than any client's cap
    Truncated,   // fewer bytes than announced, then the connection closes
    Dropped,     // the connection closes without an answer
    Stalled,     // the answer never comes (only where the request has a time-out)
};

const char *nameOf(Hostile hostile);
// Whether the application gets a body to read (its reader must refuse it),
// rather than a request that fails on the way.
bool reachesTheReader(Hostile hostile);

// Every hostile answer; Stalled only when asked for.
std::vector<Hostile> hostileAnswers(bool withStall);

// The fault that plays the answer. `breakTypes` turns the route's own JSON
// answer into one of wrong types, for WrongTypes.
ContractFault hostileFault(Hostile hostile, const std::function<void(nlohmann::ordered_json &)> &breakTypes);

// A JSON value nested `depth` arrays deep.
QByteArray hostileNesting(int depth = 100000);

// What a table's call throws when the application code answers a bad
// document with "nothing" (a policy or user record of none) rather than an
// error, so that both kinds of answer are checked alike.
class AnsweredWithNothing : public std::runtime_error {
public:
    AnsweredWithNothing()
        : std::runtime_error("the application answered with nothing")
    {
    }
};

// One endpoint as the table drives it through the application's own code.
template<typename Fixture>
struct HostileEndpoint {
    const char *name;
    QByteArray method;
    QString route; // as the contract registers it
    std::function<void(nlohmann::ordered_json &)> breakTypes;
    // The application's call, from its request to its reader. Keep the
    // coroutine free of captures: it takes the fixture as its argument.
    QCoro::Task<void> (*call)(Fixture &fixture);
    // The errors the application gives for an answer it cannot use, and for
    // a request that failed on the way.
    bool (*isReaderError)(const std::exception_ptr &error);
    bool (*isTransportError)(const std::exception_ptr &error);
    // The request's own time-out, when it has one.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
};

std::string describe(const std::exception_ptr &error);

// Plays the hostile answer on the endpoint's route, expects the
// application's error, then clears the fault and expects the same call to
// succeed. `advance` moves the test's clock past a time-out.
template<typename Fixture>
void expectAnswersWithItsErrorAndRecovers(std::type_identity_t<Fixture> &fixture, ContractBackend &backend,
                                          const HostileEndpoint<Fixture> &endpoint, Hostile hostile,
                                          const std::function<void(std::chrono::milliseconds)> &advance = {})
{
    backend.injectFault(endpoint.method, endpoint.route, hostileFault(hostile, endpoint.breakTypes));
    QCoro::Task<void> running = endpoint.call(fixture);
    if (hostile == Hostile::Stalled) {
        ASSERT_TRUE(endpoint.timeout.has_value()) << "a stall without a time-out never ends";
        ASSERT_TRUE(backend.waitForHeld(1));
        advance(*endpoint.timeout);
    }
    const std::exception_ptr failure = failureOf(std::move(running));
    const bool expected =
        reachesTheReader(hostile) ? endpoint.isReaderError(failure) : endpoint.isTransportError(failure);
    EXPECT_TRUE(expected) << "answered with: " << describe(failure);

    backend.clearFaults();
    backend.releaseHeld();
    const std::exception_ptr retried = failureOf(endpoint.call(fixture));
    EXPECT_EQ(retried, nullptr) << "the retry failed with: " << describe(retried);
}

// gtest parameters: every endpoint of a table with every hostile answer.
template<typename Fixture>
using HostileCase = std::tuple<HostileEndpoint<Fixture>, Hostile>;

template<typename Fixture>
std::vector<HostileCase<Fixture>> hostileCases(const std::vector<HostileEndpoint<Fixture>> &endpoints)
{
    std::vector<HostileCase<Fixture>> cases;
    for (const auto &endpoint : endpoints) {
        for (const Hostile hostile : hostileAnswers(endpoint.timeout.has_value()))
            cases.emplace_back(endpoint, hostile);
    }
    return cases;
}

template<typename Fixture>
std::string hostileCaseName(const ::testing::TestParamInfo<HostileCase<Fixture>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + nameOf(std::get<1>(info.param));
}

inline void PrintTo(Hostile hostile, std::ostream *out)
{
    *out << nameOf(hostile);
}

template<typename Fixture>
void PrintTo(const HostileEndpoint<Fixture> &endpoint, std::ostream *out)
{
    *out << endpoint.name;
}

// Whether `error` is an E (null is nothing).
template<typename... E>
bool isAnyOf(const std::exception_ptr &error)
{
    return (failedWith<E>(error) || ...);
}

} // namespace np::test
