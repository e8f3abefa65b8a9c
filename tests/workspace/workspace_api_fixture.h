#pragma once

#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/pinned_http_client.h"
#include "app/workspace/workspace_api.h"
#include "tests/support/contract_backend.h"
#include "tests/support/counting_http_client.h"
#include "tests/support/live_diagnostics.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace np::test {

// How a call ended, in one word: "ok", the status and code of a
// CanonicalWorkspaceException ("422 CANONICAL_..."), or "superseded".
inline std::string outcomeOf(const std::exception_ptr &failure)
{
    if (!failure)
        return "ok";
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceException &error) {
        std::string text = std::to_string(error.status());
        if (error.code())
            text += " " + error.code()->toStdString();
        return text;
    } catch (const CanonicalWorkspaceSuperseded &) {
        return "superseded";
    } catch (const std::exception &error) {
        return std::string("other: ") + error.what();
    }
}

template<typename T>
std::string outcomeOf(QCoro::Task<T> task)
{
    return outcomeOf(failureOf(std::move(task)));
}

// A signed-in clinician in clinical mode on the process's identity registry,
// the real diagnostics (not started unless a test launches them), the
// contract backend on loopback and time on the diagnostics' manual clock.
class WorkspaceApiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        live.emplace(backend);
        installation.emplace(live->identity);
        // After the backend's certificate is pinned.
        client = std::make_shared<CountingClient>();
        signIn(QStringLiteral("token-1"));
    }

    void TearDown() override
    {
        for (const auto &api : made)
            api->close();
        made.clear();
        client->close();
        settle();
        installation.reset();
        live.reset();
    }

    IdentityRegistry &identity() { return live->identity; }

    void signIn(const QString &token)
    {
        identity().setTokens(token, QStringLiteral("id"), QStringLiteral("refresh"));
        identity().setUserId(QStringLiteral("user-1"));
        identity().setSessionBinding(QStringLiteral("hcp"), 1, QStringLiteral("session-1"));
    }

    // A refreshed token publishes a new generation of the same binding.
    void refreshTokens()
    {
        identity().setTokens(QStringLiteral("token-2"), QStringLiteral("id"), std::nullopt);
    }

    ClinicalWorkspaceBindingPtr binding() { return identity().clinicalWorkspaceBinding(); }

    std::shared_ptr<IdentityRegistry> registry()
    {
        return std::shared_ptr<IdentityRegistry>(&identity(), [](IdentityRegistry *) {});
    }

    // An attempt of the authorised client, as the session-bound gateway
    // hands one over, with the token of this test's sign-in.
    static AuthorizedAttempt attemptOn(const QUrl &origin, HttpClientPtr on)
    {
        return AuthorizedAttempt(ApiClient(origin.toString(QUrl::StripTrailingSlash), std::move(on)),
                                 SecretText(QStringLiteral("token-1")));
    }

    std::shared_ptr<CanonicalWorkspaceApi>
    makeApi(std::chrono::milliseconds timeout = CanonicalWorkspaceApi::defaultTimeout)
    {
        auto api = CanonicalWorkspaceApi::create(attemptOn(backend.origin(), client), registry(), timeout);
        made.push_back(api);
        return api;
    }

    void settle()
    {
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    void advance(std::chrono::milliseconds duration)
    {
        settle();
        live->clock.advance(duration);
        settle();
    }

    static bool spinUntil(const std::function<bool()> &condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 10000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    // Waits until the answer's head of the next request has been read.
    bool waitForHead(int count = 1)
    {
        return spinUntil([this, count] { return client->heads() >= count; });
    }

    static std::optional<ContractRequest> lastTo(const ContractBackend &server, const QString &path)
    {
        std::optional<ContractRequest> found;
        for (const auto &request : server.requests()) {
            if (request.path == path)
                found = request;
        }
        return found;
    }

    // The names of the headers the client chose, in the order sent.
    static std::vector<std::string> headerNames(const ContractRequest &request)
    {
        static const QList<QByteArray> ours{"authorization", "content-type", "accept", "cache-control",
                                            "x-diagnostic-ref"};
        std::vector<std::string> names;
        for (const auto &[name, value] : request.headers) {
            if (ours.contains(name.toLower()))
                names.push_back(name.toLower().toStdString());
        }
        return names;
    }

    ContractBackend backend;
    std::optional<LiveDiagnostics> live;
    std::optional<IdentityRegistry::Installation> installation;
    std::shared_ptr<CountingClient> client;
    std::vector<std::shared_ptr<CanonicalWorkspaceApi>> made;
};

} // namespace np::test
