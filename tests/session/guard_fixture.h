#pragma once

#include "app/auth/secure_token_storage.h"
#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/notes/nolder_api.h"
#include "app/session/session_guard_impl.h"
#include "app/shell/route_table.h"
#include "app/ui/app_navigator.h"
#include "foundation/debug_print.h"
#include "foundation/spawn.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/contract_backend.h"
#include "tests/support/notes_api_contract.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>

namespace np::test {

// What a task failed with; null when it succeeded.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template<typename E>
bool failedWith(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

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
        SecureTokenStorage::setSessionCacheEnabled(true);
    }

    void TearDown() override
    {
        SessionManagerTest::TearDown();
        SecureTokenStorage::setSessionCacheEnabled(false);
    }

    template<typename T>
    QCoro::Task<T> guarded(SessionGuard::Call<T> call)
    {
        return SessionGuard::runWithToken<T>(*container, std::move(call));
    }

    NolderApi api(const QString &token) const { return NolderApi(backend.origin().toString(), token); }

    // The note history as a guarded call, remembering each token it was given.
    SessionGuard::Call<QList<nlohmann::ordered_json>> historyCall()
    {
        return [this](QString token) {
            tokensSeen << token;
            return api(token).getNoteHistory(QStringLiteral("note-1"));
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

// The REST clients on their own: the backend with the notes contract, the
// pinned client trusting it, and a navigator over the route table for the
// legal-acceptance screen. No session is needed.
class RestTest : public ::testing::Test {
protected:
    RestTest()
    {
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        notes = installNotesApiContract(backend);
        m_previousPrint = setDebugPrintHook([this](const QString &line) { printed << line; });
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        navigator = std::make_unique<AppNavigator>(&engine, appRouteTable());
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/PlaceholderPage.qml")),
                           QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")}});
        setAppNavigatorKey(navigator.get());
    }

    ~RestTest() override
    {
        setAppNavigatorKey(nullptr);
        navigator.reset();
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        setDebugPrintHook(m_previousPrint);
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    QString origin() const { return backend.origin().toString(); }

    QStringList routeNames() const
    {
        QStringList names;
        for (const auto *route : navigator->routes())
            names << route->displayName();
        return names;
    }

    const ContractRequest &lastRequest() const { return backend.requests().last(); }

    ContractBackend backend;
    std::shared_ptr<NotesApiContract> notes;
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    QStringList printed;

private:
    DebugPrintHook m_previousPrint;
};

} // namespace np::test
