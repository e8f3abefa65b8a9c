#pragma once

#include "app/ambient/recording_vault.h"
#include "foundation/aes_gcm.h"
#include "tests/support/counting_secret_store.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace np::test {

// A device as a fresh process sees it: no key yet, an empty support
// directory, and a vault of its own installed behind the static names.
class RecordingFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(support.isValid());
        runTask(store.remove(keyEntry()));
        store.writes = 0;
        startProcess();
    }
    void TearDown() override
    {
        installation.reset();
        vault.reset();
        if (secretServiceMissingReason().isEmpty())
            runTask(store.remove(keyEntry()));
    }

    static QString keyEntry() { return QString::fromLatin1(RecordingVault::KeyEntry); }
    QString root() const { return support.path() + QStringLiteral("/recordings"); }

    // A new vault over the same store and folder, as the next launch has.
    void startProcess()
    {
        installation.reset();
        vault = std::make_unique<RecordingVault>(store, [this] { return root(); });
        installation.emplace(*vault);
    }

    // The key as the store holds it, decoded independently of the vault.
    SecureBuffer storedKey()
    {
        const std::optional<QString> text = runTask(store.inner.read(keyEntry()));
        EXPECT_TRUE(text.has_value());
        return SecureBuffer::copyOf(QByteArray::fromBase64(text.value_or(QString()).toLatin1()));
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }
    static int modeOf(const QString &path)
    {
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return -1;
        return int(status.st_mode & 07777);
    }

    // Deterministic audio-like bytes, different at every offset.
    static QByteArray pattern(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + (i >> 8)) & 0xFF);
        return bytes;
    }

    QTemporaryDir support;
    // A service name of this process's own, so test processes running side
    // by side never share a device key.
    CountingSecretStore store{
        QStringLiteral("NolderParvex.test.recordings.%1").arg(QCoreApplication::applicationPid())};
    std::unique_ptr<RecordingVault> vault;
    std::optional<RecordingVault::Installation> installation;
};

} // namespace np::test
