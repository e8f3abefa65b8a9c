/*
 * Provides the base for journal tests: a signed-in clinician, a manual clock and journal storage
 * over a store chosen by the derived fixture. A derived SetUp calls the base SetUp and then
 * useStore(), and the helpers that touch the store need that call first. Tests act through
 * journal() and look at or replace the stored text underneath with storedText() and store().
 * outcomeOf() turns the way a journal task ended into a string to compare.
 */
#pragma once

#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/device_journal_storage.h"
#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "foundation/manual_clock.h"
#include "platform/keychain_secure_store.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secret_service_probe.h"
#include "platform/secure_store_exception.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace np::test {

using Json = nlohmann::ordered_json;

// An in-memory credential store a test can make fail, watch or interrupt.
class ScriptedSecureStore final : public MemorySecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Fails one read only, as the flag is cleared before the throw. This is a plain function,
        // not a coroutine, so the exception leaves the call itself and not a returned task.
        if (failNextRead) {
            failNextRead = false;
            throw SecureStoreException(PlatformException::Kind::PlatformError, QStringLiteral("locked"));
        }
        return MemorySecureStore::read(std::move(key));
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        ++writes;
        if (afterWrite)
            afterWrite();
        return MemorySecureStore::write(std::move(key), std::move(value));
    }

    bool failNextRead = false;
    int writes = 0;
    std::function<void()> afterWrite;
};

// The 422/409 code a journal operation failed with, "superseded" for a
// superseded encounter, the argument error's text, or "" when it succeeded.
template<typename T>
std::string outcomeOf(QCoro::Task<T> task)
{
    const std::exception_ptr failure = failureOf(std::move(task));
    if (!failure)
        return {};
    try {
        // Rethrowing lets the catch clauses tell the types apart. A workspace error gives its
        // status, a space and its code; with no code the space still follows the status. Types not
        // caught here pass on to the caller.
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceException &error) {
        return std::to_string(error.status()) + " " + error.code().value_or(QString()).toStdString();
    } catch (const CanonicalWorkspaceSuperseded &) {
        return "superseded";
    } catch (const std::invalid_argument &error) {
        return error.what();
    }
}

// A signed-in clinician, a manual clock and the device's journal storage
// over `store` (the real Secret Service or an in-memory one), installed for
// the test.
class JournalFixture : public ::testing::Test {
protected:
    static constexpr const char *kOther = "other-session";

    void SetUp() override
    {
        clock.makeCurrent();
        binding = signIn(QStringLiteral("session-1"));
    }

    // The store stays owned by the caller and must live until TearDown, which uses it again.
    // Removing the entry makes the test start with no stored journal.
    void useStore(SecureKeyValueStore &store)
    {
        m_store = &store;
        m_storage = std::make_unique<DeviceJournalStorage>(store);
        m_installation.emplace(*m_storage);
        runTask(store.remove(DeviceJournalStorage::storageKey));
    }

    void TearDown() override
    {
        // m_store is still null when a derived SetUp skipped early. The cleanup belongs here and
        // not in a destructor, because the store is a member of the derived class and is destroyed
        // before the base's members.
        if (m_store != nullptr)
            runTask(m_store->remove(DeviceJournalStorage::storageKey));
        m_installation.reset();
    }

    // Ends the current sign-in and starts another of the same user.
    ClinicalWorkspaceBindingPtr signIn(const QString &sessionId,
                                       const QString &persona = QStringLiteral("hcp"))
    {
        // The new binding is returned but not put in the member binding, so a test can hold the
        // old and the new sign-in side by side.
        registry.clearAuth();
        registry.setTokens(QStringLiteral("access-") + sessionId, QStringLiteral("id"),
                           QStringLiteral("refresh"));
        registry.setUserId(QStringLiteral("user-1"));
        registry.setSessionBinding(persona, 1, sessionId);
        return registry.clinicalWorkspaceBinding();
    }

    AmbientRecoveryJournal journal(const QString &encounterId = QStringLiteral("enc-1"),
                                   ClinicalWorkspaceBindingPtr owner = nullptr)
    {
        // The lambda reads current at each call, so setting it to false also affects journals
        // already opened.
        return AmbientRecoveryJournal(
            encounterId, [this] { return current; }, owner ? owner : binding, QStringLiteral("patient-1"));
    }

    std::optional<QString> storedText() { return runTask(m_store->read(DeviceJournalStorage::storageKey)); }
    // value() throws if nothing is stored, so an absent journal fails the test here.
    Json storedJournal() { return Json::parse(storedText().value().toStdString()); }
    // Bypasses the journal, so any text can be planted, even malformed. On ScriptedSecureStore it
    // counts as a write.
    void store(const QString &text) { runTask(m_store->write(DeviceJournalStorage::storageKey, text)); }
    void store(const Json &document) { store(QString::fromStdString(document.dump())); }

public:
    // A stored entry as the journal writes it.
    static Json entry(Json value, const QString &updatedAt = QStringLiteral("2026-01-01T09:00:00.000Z"),
                      std::optional<QString> owner = std::nullopt)
    {
        Json made = Json::object();
        made["value"] = std::move(value);
        made["updatedAt"] = updatedAt.toStdString();
        // With no owner the key is left out, not set to null.
        if (owner)
            made["owner"] = owner->toStdString();
        return made;
    }
    static Json document(Json entries)
    {
        Json made = Json::object();
        made["version"] = 1;
        made["entries"] = std::move(entries);
        return made;
    }

protected:
    ManualClock clock;
    IdentityRegistry registry;
    ClinicalWorkspaceBindingPtr binding;
    bool current = true;

private:
    SecureKeyValueStore *m_store = nullptr;
    std::unique_ptr<DeviceJournalStorage> m_storage;
    std::optional<DeviceJournalStorage::Installation> m_installation;
};

// On the real Secret Service, under an entry of this process's own.
class LiveJournalTest : public JournalFixture {
protected:
    void SetUp() override
    {
        // Skipping before useStore() leaves m_store null, which TearDown relies on.
        if (const QString reason = secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        JournalFixture::SetUp();
        useStore(m_keychain);
    }

private:
    KeychainSecureStore m_keychain{
        QStringLiteral("NolderParvex.test.journal.%1").arg(QCoreApplication::applicationPid()),
        std::make_unique<QtKeychainJobRunner>(), std::make_unique<DBusSecretServiceProbe>()};
};

// On a store the test can make fail or watch.
class ScriptedJournalTest : public JournalFixture {
protected:
    void SetUp() override
    {
        JournalFixture::SetUp();
        useStore(scripted);
        // Reset after setup, so writes counts from zero when the test body begins.
        scripted.writes = 0;
    }

    ScriptedSecureStore scripted;
};

} // namespace np::test
