#include "foundation/spawn.h"
#include "platform/keychain_secure_store.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secure_store_exception.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <vector>

using namespace std::chrono_literals;

namespace np {
namespace {

const QString kTestService = QStringLiteral("NolderParvex.test");

class PlatformRealSecretService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = test::secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
    }

    void TearDown() override
    {
        for (const QString &key : m_written)
            test::runTask(m_store.remove(key));
    }

    QCoro::Task<> write(QString key, QString value)
    {
        m_written.push_back(key);
        return m_store.write(std::move(key), std::move(value));
    }

    KeychainSecureStore m_store{kTestService, std::make_unique<QtKeychainJobRunner>(),
                                std::make_unique<DBusSecretServiceProbe>()};
    std::vector<QString> m_written;
};

TEST_F(PlatformRealSecretService, WriteReadOverwriteAndRemoveAnEntry)
{
    const QString key = QStringLiteral("cognito_refresh_token");
    EXPECT_EQ(test::runTask(m_store.read(key)), std::nullopt);
    EXPECT_FALSE(test::runTask(m_store.containsKey(key)));

    test::runTask(write(key, QStringLiteral("first")));
    EXPECT_EQ(test::runTask(m_store.read(key)), QStringLiteral("first"));
    EXPECT_TRUE(test::runTask(m_store.containsKey(key)));

    test::runTask(write(key, QStringLiteral("second")));
    EXPECT_EQ(test::runTask(m_store.read(key)), QStringLiteral("second"));

    test::runTask(m_store.remove(key));
    EXPECT_EQ(test::runTask(m_store.read(key)), std::nullopt);
    EXPECT_FALSE(test::runTask(m_store.containsKey(key)));
    // Removing what is not there is not a failure.
    EXPECT_NO_THROW(test::runTask(m_store.remove(key)));
}

TEST_F(PlatformRealSecretService, ValuesComeBackExactly)
{
    const std::vector<QString> values{
        QString(),
        QStringLiteral(" padded \t"),
        QString::fromUtf8("Ünïcødé – 患者 🩺"),
        QString::fromUtf8("line\nbreak\r\nand \"quotes\" and \\ backslash"),
        QString(QChar(0)) + QStringLiteral("nul inside") + QChar(0) + QChar(0x1F),
        QStringLiteral("{\"sub\":\"abc\",\"exp\":1700000000}"),
        QString(8192, QLatin1Char('x')),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const QString key = QStringLiteral("value_%1").arg(i);
        test::runTask(write(key, values[i]));
        const auto read = test::runTask(m_store.read(key));
        ASSERT_TRUE(read.has_value()) << "value " << i;
        EXPECT_EQ(*read, values[i]) << "value " << i;
    }
}

TEST_F(PlatformRealSecretService, EntriesOfOtherServicesAreSeparate)
{
    KeychainSecureStore other(kTestService + QStringLiteral(".other"),
                              std::make_unique<QtKeychainJobRunner>(),
                              std::make_unique<DBusSecretServiceProbe>());
    const QString key = QStringLiteral("np_session_id");
    test::runTask(write(key, QStringLiteral("mine")));
    EXPECT_EQ(test::runTask(other.read(key)), std::nullopt);
}

TEST_F(PlatformRealSecretService, BatchesThroughTheSecretServiceAnswerAsTheKeychainWould)
{
    // The application's store: batches ask the Secret Service where the
    // keychain library keeps each entry.
    auto index = keychainSecretServiceIndex();
    ASSERT_NE(index, nullptr)
        << "the test services' desktop keeps the keychain's entries in the Secret Service";
    KeychainSecureStore batching(kTestService, std::make_unique<QtKeychainJobRunner>(),
                                 std::make_unique<DBusSecretServiceProbe>(),
                                 KeychainSecureStore::kDefaultTimeout, std::move(index));
    KeychainSecureStore other(kTestService + QStringLiteral(".other"),
                              std::make_unique<QtKeychainJobRunner>(),
                              std::make_unique<DBusSecretServiceProbe>());
    const QString a = QStringLiteral("batch_a");
    const QString b = QStringLiteral("batch_b");
    const QString absent = QStringLiteral("batch_absent");
    test::runTask(write(a, QStringLiteral("value a")));
    test::runTask(write(b, QString()));
    test::runTask(other.write(a, QStringLiteral("other service")));

    const auto values = test::runTask(batching.readMany({a, absent, b}));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], QStringLiteral("value a"));
    EXPECT_EQ(values[1], std::nullopt);
    EXPECT_EQ(values[2], QString()) << "an empty value is stored, not absent";

    test::runTask(batching.removeMany({a, absent}));
    EXPECT_EQ(test::runTask(m_store.read(a)), std::nullopt) << "the keychain no longer finds it";
    EXPECT_EQ(test::runTask(m_store.read(b)), QString());
    EXPECT_EQ(test::runTask(other.read(a)), QStringLiteral("other service"))
        << "another service keeps its own";
    test::runTask(other.remove(a));
}

TEST_F(PlatformRealSecretService, TimedOutCallFailsAndItsLateAnswerIsHarmless)
{
    const QString key = QStringLiteral("late_answer");
    m_store.setTimeout(0ms);
    try {
        test::runTask(write(key, QStringLiteral("landed late")));
        FAIL() << "a call with no time left must fail";
    } catch (const SecureStoreException &error) {
        EXPECT_EQ(error.kind(), SecureStoreException::Kind::PlatformError);
        EXPECT_TRUE(error.timedOut());
    }
    // The keychain runs its jobs in order, so this read waits for the
    // abandoned write, whose answer then has no one to resume.
    m_store.setTimeout(KeychainSecureStore::kDefaultTimeout);
    EXPECT_EQ(test::runTask(m_store.read(key)), QStringLiteral("landed late"));
}

// Where the keychain must misbehave on cue (hang, answer late, report a
// given error), a runner stands in for it; nothing real can be made to.
class ScriptedRunner : public KeychainJobRunner {
public:
    struct State {
        std::vector<KeychainRequest> requests;
        std::vector<Completion> unanswered;
        std::optional<KeychainOutcome> answer; // none: never answer
    };

    explicit ScriptedRunner(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    void start(const KeychainRequest &request, Completion done) override
    {
        m_state->requests.push_back(request);
        if (m_state->answer)
            done(*m_state->answer);
        else
            m_state->unanswered.push_back(std::move(done));
    }

private:
    std::shared_ptr<State> m_state;
};

class FixedProbe : public SecretServiceProbe {
public:
    explicit FixedProbe(bool present)
        : m_present(present)
    {
    }
    QCoro::Task<bool> nativePartsPresent(std::chrono::milliseconds) override { co_return m_present; }

private:
    bool m_present;
};

std::unique_ptr<KeychainSecureStore> scriptedStore(std::shared_ptr<ScriptedRunner::State> state,
                                                   bool nativePartsPresent = true,
                                                   std::chrono::milliseconds timeout = 1s)
{
    return std::make_unique<KeychainSecureStore>(kTestService,
                                                 std::make_unique<ScriptedRunner>(std::move(state)),
                                                 std::make_unique<FixedProbe>(nativePartsPresent), timeout);
}

KeychainOutcome outcome(KeychainOutcome::Status status, QByteArray data = {})
{
    return KeychainOutcome{status,
                           status == KeychainOutcome::Status::Ok ? QString() : QStringLiteral("said no"),
                           std::move(data)};
}

TEST(PlatformKeychainStore, SendsEachOperationAsOneRequestOfItsService)
{
    auto state = std::make_shared<ScriptedRunner::State>();
    state->answer = outcome(KeychainOutcome::Status::Ok, QByteArray("v\xc3\xa4lue"));
    auto store = scriptedStore(state);

    EXPECT_EQ(test::runTask(store->read(QStringLiteral("a"))), QString::fromUtf8("v\xc3\xa4lue"));
    test::runTask(store->write(QStringLiteral("b"), QString::fromUtf8("gr\xc3\xbc\xc3\x9f")));
    test::runTask(store->remove(QStringLiteral("c")));
    EXPECT_TRUE(test::runTask(store->containsKey(QStringLiteral("d"))));

    ASSERT_EQ(state->requests.size(), 4u);
    using Operation = KeychainRequest::Operation;
    const std::vector<std::pair<Operation, QString>> expected{
        {Operation::Read, "a"}, {Operation::Write, "b"}, {Operation::Delete, "c"}, {Operation::Read, "d"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(state->requests[i].operation, expected[i].first) << i;
        EXPECT_EQ(state->requests[i].key, expected[i].second) << i;
        EXPECT_EQ(state->requests[i].service, kTestService) << i;
    }
    EXPECT_EQ(state->requests[1].data, QByteArray("gr\xc3\xbc\xc3\x9f"));
}

TEST(PlatformKeychainStore, MissingEntryIsAnAnswerNotAFailure)
{
    auto state = std::make_shared<ScriptedRunner::State>();
    state->answer = outcome(KeychainOutcome::Status::EntryNotFound);
    auto store = scriptedStore(state);

    EXPECT_EQ(test::runTask(store->read(QStringLiteral("k"))), std::nullopt);
    EXPECT_FALSE(test::runTask(store->containsKey(QStringLiteral("k"))));
    EXPECT_NO_THROW(test::runTask(store->remove(QStringLiteral("k"))));
}

struct FailureCase {
    KeychainOutcome::Status status;
    bool nativePartsPresent;
    SecureStoreException::Kind expected;
};

void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << "status " << static_cast<int>(c.status)
         << (c.nativePartsPresent ? ", native parts present" : ", native parts missing");
}

class PlatformKeychainFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PlatformKeychainFailure, IsClassifiedForEveryOperation)
{
    const auto &c = GetParam();
    auto state = std::make_shared<ScriptedRunner::State>();
    state->answer = outcome(c.status);
    auto store = scriptedStore(state, c.nativePartsPresent);

    const std::vector<std::function<QCoro::Task<>()>> operations{
        [&]() -> QCoro::Task<> { co_await store->read(QStringLiteral("k")); },
        [&]() -> QCoro::Task<> {
            co_await store->write(QStringLiteral("k"), QStringLiteral("secret value"));
        },
        [&]() -> QCoro::Task<> { co_await store->remove(QStringLiteral("k")); },
        [&]() -> QCoro::Task<> { co_await store->containsKey(QStringLiteral("k")); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        try {
            test::runTask(operations[i]());
            ADD_FAILURE() << "operation " << i << " succeeded";
        } catch (const SecureStoreException &error) {
            EXPECT_EQ(error.kind(), c.expected) << "operation " << i;
            EXPECT_FALSE(error.timedOut());
            EXPECT_EQ(QString::fromUtf8(error.what()).contains(QStringLiteral("secret value")), false);
        }
    }
}

using Status = KeychainOutcome::Status;
using Kind = SecureStoreException::Kind;
INSTANTIATE_TEST_SUITE_P(Statuses, PlatformKeychainFailure,
                         ::testing::Values(FailureCase{Status::AccessDenied, true, Kind::PlatformError},
                                           FailureCase{Status::CouldNotDelete, true, Kind::PlatformError},
                                           FailureCase{Status::NoBackendAvailable, true,
                                                       Kind::MissingNativePart},
                                           FailureCase{Status::NotImplemented, true, Kind::Unsupported},
                                           // The keychain says "other error" both when the Secret Service
                                           // failed and when there is none; the probe tells them apart.
                                           FailureCase{Status::OtherError, true, Kind::PlatformError},
                                           FailureCase{Status::OtherError, false, Kind::MissingNativePart}));

TEST(PlatformKeychainStore, HungKeychainEndsInTimeOutAndLateAnswersAreDropped)
{
    auto state = std::make_shared<ScriptedRunner::State>();
    auto store = scriptedStore(state, true, 0ms);

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            test::runTask(store->read(QStringLiteral("k")));
            FAIL() << "a hung keychain must not answer";
        } catch (const SecureStoreException &error) {
            EXPECT_EQ(error.kind(), SecureStoreException::Kind::PlatformError);
            EXPECT_TRUE(error.timedOut());
        }
    }
    ASSERT_EQ(state->unanswered.size(), 2u);

    // The first hung job answers while the store is still in use, the
    // second after the store is gone: neither may resume anything.
    state->unanswered[0](outcome(Status::Ok, "late"));
    state->answer = outcome(Status::Ok, "fresh");
    store->setTimeout(1s);
    EXPECT_EQ(test::runTask(store->read(QStringLiteral("k"))), QStringLiteral("fresh"));
    store.reset();
    state->unanswered[1](outcome(Status::Ok, "later still"));
    QCoreApplication::processEvents();
}

TEST(PlatformKeychainStore, AnswerBeforeTheTimeOutWins)
{
    auto state = std::make_shared<ScriptedRunner::State>();
    auto store = scriptedStore(state, true, 1h);
    auto reading = [&]() -> QCoro::Task<std::optional<QString>> { co_return co_await store->read("k"); };
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&]() { state->unanswered.at(0)(outcome(Status::Ok, "in time")); },
        Qt::QueuedConnection);
    EXPECT_EQ(test::runTask(reading()), QStringLiteral("in time"));
}

// The keychain takes its jobs up one at a time. A job is handed over only
// once the one before it has answered, so its time-out runs from then: the
// wait behind a busy keychain's earlier jobs never counts against it.
TEST(PlatformKeychainStore, EachJobIsHandedOverOnlyOnceTheOneBeforeItAnswered)
{
    auto state = std::make_shared<ScriptedRunner::State>();
    auto store = scriptedStore(state, true, 1h);
    std::optional<QString> first;
    std::optional<QString> second;
    const auto readInto = [&store](QString key, std::optional<QString> &into) -> QCoro::Task<> {
        into = (co_await store->read(key)).value_or(QString());
    };
    spawn(readInto(QStringLiteral("first"), first));
    spawn(readInto(QStringLiteral("second"), second));
    QCoreApplication::processEvents();
    ASSERT_EQ(state->requests.size(), 1u) << "the second job went to the keychain before the first answered";

    state->answer = outcome(Status::Ok, "both");
    state->unanswered.at(0)(outcome(Status::Ok, "one"));
    ASSERT_TRUE(test::spinUntil([&] { return second.has_value(); }));
    EXPECT_EQ(first, QStringLiteral("one"));
    EXPECT_EQ(second, QStringLiteral("both"));
    ASSERT_EQ(state->requests.size(), 2u);
    EXPECT_EQ(state->requests[1].key, QStringLiteral("second"));
}

// An index that answers as told and remembers what it was asked to delete.
class ScriptedIndex : public SecretServiceIndex {
public:
    struct State {
        std::optional<std::vector<Items>> found; // none: no answer
        bool deletes = true;
        QStringList deleted;
    };

    explicit ScriptedIndex(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    QCoro::Task<std::optional<std::vector<Items>>> find(QString, QStringList,
                                                        std::chrono::milliseconds) override
    {
        // A copy: g++ 12 moves from a member named in co_return.
        const std::optional<std::vector<Items>> found = m_state->found;
        co_return found;
    }
    QCoro::Task<bool> remove(QStringList items, std::chrono::milliseconds) override
    {
        if (m_state->deletes)
            m_state->deleted << items;
        co_return m_state->deletes;
    }

private:
    std::shared_ptr<State> m_state;
};

struct BatchCase {
    const char *name;
    bool indexAnswers;
    bool indexDeletes;
    // What reaches the keychain, "read k" or "delete k", in order.
    QStringList readsViaKeychain;
    QStringList deletesViaKeychain;
    QStringList deletedByIndex;
};

class PlatformKeychainBatch : public ::testing::TestWithParam<BatchCase> {};

// Of three keys, "a" has an unlocked item, "b" a locked one, "c" none.
TEST_P(PlatformKeychainBatch, GoesToTheKeychainOnlyForWhatTheIndexCannotSettle)
{
    const auto &c = GetParam();
    auto runner = std::make_shared<ScriptedRunner::State>();
    runner->answer = outcome(KeychainOutcome::Status::Ok, QByteArray("v"));
    auto index = std::make_shared<ScriptedIndex::State>();
    if (c.indexAnswers)
        index->found = std::vector<SecretServiceIndex::Items>{
            {{QStringLiteral("/item/a")}, {}}, {{}, {QStringLiteral("/item/b")}}, {{}, {}}};
    index->deletes = c.indexDeletes;
    KeychainSecureStore store(kTestService, std::make_unique<ScriptedRunner>(runner),
                              std::make_unique<FixedProbe>(true), 1s, std::make_unique<ScriptedIndex>(index));
    const QStringList keys{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};

    const auto values = test::runTask(store.readMany(keys));
    ASSERT_EQ(values.size(), 3u);
    const auto requested = [&runner] {
        QStringList seen;
        for (const auto &request : runner->requests)
            seen << (request.operation == KeychainRequest::Operation::Read ? QStringLiteral("read ")
                                                                           : QStringLiteral("delete "))
                        + request.key;
        runner->requests.clear();
        return seen;
    };
    EXPECT_EQ(requested(), c.readsViaKeychain);
    for (std::size_t i = 0; i < 3; ++i) {
        const bool asked = c.readsViaKeychain.contains(QStringLiteral("read ") + keys[qsizetype(i)]);
        EXPECT_EQ(values[i], asked ? std::optional<QString>(QStringLiteral("v")) : std::nullopt) << i;
    }

    test::runTask(store.removeMany(keys));
    EXPECT_EQ(requested(), c.deletesViaKeychain);
    EXPECT_EQ(index->deleted, c.deletedByIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Index, PlatformKeychainBatch,
    ::testing::Values(BatchCase{"answers", true, true, {"read a", "read b"}, {"delete b"}, {"/item/a"}},
                      BatchCase{"doesNotAnswer",
                                false,
                                true,
                                {"read a", "read b", "read c"},
                                {"delete a", "delete b", "delete c"},
                                {}},
                      BatchCase{"doesNotConfirmADeletion",
                                true,
                                false,
                                {"read a", "read b"},
                                {"delete a", "delete b", "delete c"},
                                {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlatformKeychainStore, RefusesAnEmptyKey)
{
    auto state = std::make_shared<ScriptedRunner::State>();
    auto store = scriptedStore(state);
    EXPECT_THROW(test::runTask(store->write(QString(), QStringLiteral("v"))), std::invalid_argument);
    EXPECT_TRUE(state->requests.empty());
}

} // namespace
} // namespace np
