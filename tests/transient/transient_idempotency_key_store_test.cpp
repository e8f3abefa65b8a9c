/*
 * Checks how per-note idempotency keys are stored, first against the desktop's real secret service
 * and then against a store that throws. The first test goes through the key store and also reads
 * the secure store beneath it, so it fixes the entry names as well as the values. It is skipped
 * where no secret service can be used, and its fixture deletes what it wrote. The second test
 * needs no service and runs everywhere.
 */
#include "app/transient/transient_idempotency_key_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secret_service_probe.h"
#include "platform/secure_store_exception.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace np {
namespace {

const QString kService = QStringLiteral("NolderParvex.test.transient-keys");

class TransientIdempotencyKeysInTheSecretService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = test::secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
    }

    void TearDown() override
    {
        // Entries in the secret service outlive the process, so both purposes are removed for both
        // notes. This also covers keys the test never wrote or has already deleted, because
        // deleting an absent key succeeds.
        for (const QString &id : {QStringLiteral("tn-1"), QStringLiteral("tn-2")}) {
            test::runTask(m_keys.deleteGeneration(id));
            test::runTask(m_keys.deleteConversion(id));
        }
    }

    KeychainSecureStore m_store{kService, std::make_unique<QtKeychainJobRunner>(),
                                std::make_unique<DBusSecretServiceProbe>()};
    // Built from m_store, so it must stay declared after it: members are constructed in
    // declaration order.
    SecureTransientIdempotencyKeyStore m_keys{m_store};
};

// Each note's two keys live apart from each other and from another note's,
// under the names the credential store is documented to hold.
TEST_F(TransientIdempotencyKeysInTheSecretService, KeysAreKeptPerNoteAndPurpose)
{
    test::runTask(m_keys.writeGeneration(QStringLiteral("tn-1"), QStringLiteral("generation-a")));
    test::runTask(m_keys.writeConversion(QStringLiteral("tn-1"), QStringLiteral("conversion-a")));
    test::runTask(m_keys.writeGeneration(QStringLiteral("tn-2"), QStringLiteral("generation-b")));

    EXPECT_EQ(test::runTask(m_keys.readGeneration(QStringLiteral("tn-1"))), QStringLiteral("generation-a"));
    EXPECT_EQ(test::runTask(m_keys.readConversion(QStringLiteral("tn-1"))), QStringLiteral("conversion-a"));
    EXPECT_EQ(test::runTask(m_keys.readGeneration(QStringLiteral("tn-2"))), QStringLiteral("generation-b"));
    // tn-2 has a generation key but no conversion key, so a value here would mean that purposes or
    // notes share an entry.
    EXPECT_EQ(test::runTask(m_keys.readConversion(QStringLiteral("tn-2"))), std::nullopt);
    // Reads past m_keys. A changed prefix would still pass the round trips above, but would lose
    // keys already stored under the old name.
    EXPECT_EQ(test::runTask(m_store.read(QStringLiteral("transient_generation_key_tn-1"))),
              QStringLiteral("generation-a"));
    EXPECT_EQ(test::runTask(m_store.read(QStringLiteral("transient_conversion_key_tn-1"))),
              QStringLiteral("conversion-a"));

    test::runTask(m_keys.deleteGeneration(QStringLiteral("tn-1")));
    EXPECT_EQ(test::runTask(m_keys.readGeneration(QStringLiteral("tn-1"))), std::nullopt);
    EXPECT_EQ(test::runTask(m_keys.readConversion(QStringLiteral("tn-1"))), QStringLiteral("conversion-a"));
    // Removing what is not there is no failure.
    test::runTask(m_keys.deleteGeneration(QStringLiteral("tn-1")));
}

// A credential store that refuses every request, as a locked or absent one
// does.
class RefusingStore final : public SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw SecureStoreException(PlatformException::Kind::PlatformError, QStringLiteral("locked"));
        // Never reached, but it makes the function a coroutine, so the exception is kept in the
        // returned task and raised where that is awaited, not at the call.
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override
    {
        throw SecureStoreException(PlatformException::Kind::PlatformError, QStringLiteral("locked"));
        co_return;
    }
    QCoro::Task<> remove(QString) override
    {
        throw SecureStoreException(PlatformException::Kind::PlatformError, QStringLiteral("locked"));
        co_return;
    }
    QCoro::Task<bool> containsKey(QString) override { co_return false; }
};

TEST(TransientIdempotencyKeys, AFailedReadIsNoKeyWhileAFailedWriteIsRaised)
{
    RefusingStore store;
    SecureTransientIdempotencyKeyStore keys(store);
    // The store's exception does not come through: a caller sees the same nullopt as for a key
    // that was never written.
    EXPECT_EQ(test::runTask(keys.readGeneration(QStringLiteral("tn-1"))), std::nullopt);
    EXPECT_EQ(test::runTask(keys.readConversion(QStringLiteral("tn-1"))), std::nullopt);
    EXPECT_THROW(test::runTask(keys.writeGeneration(QStringLiteral("tn-1"), QStringLiteral("k"))),
                 SecureStoreException);
    EXPECT_THROW(test::runTask(keys.deleteConversion(QStringLiteral("tn-1"))), SecureStoreException);
}

} // namespace
} // namespace np
