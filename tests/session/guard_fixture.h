#pragma once

#include "app/auth/token_session_cache.h"
#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/net/http_response.h"
#include "app/net/pinned_http_client.h"
#include "app/session/session_events.h"
#include "app/session/session_guard_impl.h"
#include "foundation/debug_print.h"
#include "foundation/spawn.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/contract_backend.h"
#include "tests/support/notes_api_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>

namespace np::test {

// Calls for the guard to run.
template<typename T>
QCoro::Task<T> failWith(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return T{};
}

template<typename T>
QCoro::Task<T> succeedWith(T value)
{
    co_return value;
}

// The note history as a backend call of a signed-in user: any answer
// other than 200 fails with its status, as the REST services do.
inline QCoro::Task<QList<nlohmann::ordered_json>> fetchNoteHistory(QUrl address, QString token)
{
    const HttpClientPtr client = PinnedHttpClient::create();
    HttpRequestOptions options;
    options.headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
    const HttpResponse response = co_await client->get(address, options);
    client->close();
    if (response.status != 200)
        throw ApiException(response.status, QStringLiteral("history refused"));
    const nlohmann::ordered_json document = response.json();
    QList<nlohmann::ordered_json> entries;
    for (const auto &entry : document.at("history"))
        entries << entry;
    co_return entries;
}

// A signed-in application (the session manager's fixture) with the notes
// contract on the same backend: the guard's calls are real requests that
// carry the token the guard hands them.
class GuardTest : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        notes = installNotesApiContract(backend);
        // As the application runs: the session's values kept in memory.
        core->sessionCache().setEnabled(true);
    }

    template<typename T>
    QCoro::Task<T> guarded(SessionGuard::Call<T> call)
    {
        return SessionGuard::runWithToken<T>(*container, std::move(call));
    }

    // The note history as a guarded call, remembering each token it was given.
    SessionGuard::Call<QList<nlohmann::ordered_json>> historyCall()
    {
        return [this](QString token) {
            tokensSeen << token;
            return fetchNoteHistory(QUrl(backend.origin().toString() + NotesApiContract::notesPath()
                                         + QStringLiteral("/note-1/history")),
                                    token);
        };
    }

    int historyRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests()) {
            if (request.path == NotesApiContract::notesPath() + QStringLiteral("/note-1/history"))
                ++count;
        }
        return count;
    }

    std::shared_ptr<NotesApiContract> notes;
    QStringList tokensSeen;
};

} // namespace np::test
