/*
 * Exercises a preference store kept in an INI file: typed values, removal, batches of changes and
 * failed writes. Each test gets its own temporary folder, and the fixture can write or read the
 * file as raw bytes, which shows what is really on disk and not just in the store's memory.
 * Outside a batch a change is saved, or refused with an exception, by the setter itself; inside
 * one, saving and its errors wait for the outermost commit.
 */
#include "platform/platform_exception.h"
#include "platform/settings_preference_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace np {
namespace {

class PlatformPreferenceFile : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("preferences.ini")); }

    void writeFile(const QByteArray &content) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Gives empty text when the file can't be opened, so a check that something is absent would
    // pass on a missing file. The tests pair such checks with one for text that must be there.
    QByteArray fileText() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

TEST_F(PlatformPreferenceFile, EveryTypeRoundTripsAndSurvivesReopening)
{
    // The comma inside "b, c" must not split the item, as commas also separate list items in the
    // file. The last item is a non-ASCII letter in UTF-8.
    const QStringList list{QStringLiteral("a"), QStringLiteral("b, c"), QString::fromUtf8("\xc3\xbc")};
    {
        // The inner scope destroys this store before another one opens the same path.
        SettingsPreferenceStore store(path());
        store.setBool(QStringLiteral("np_logout_pending_v1"), true);
        store.setBool(QStringLiteral("np_logout_pending_hosted_ui_v1"), false);
        // The lowest 64-bit value has a magnitude one above the highest, so a parser that reads
        // the digits first and negates later would overflow.
        store.setInt(QStringLiteral("big"), std::numeric_limits<qint64>::min());
        store.setDouble(QStringLiteral("ratio"), 0.1);
        // A leading "@" marks special values in QSettings files and a comma separates list items,
        // so this text survives only if both are escaped.
        store.setString(QStringLiteral("last_seen_app_version"), QStringLiteral("@2.4.0, beta"));
        store.setStringList(QStringLiteral("list"), list);
        store.setStringList(QStringLiteral("one"), {QStringLiteral("only")});
        store.setStringList(QStringLiteral("none"), {});
    }
    SettingsPreferenceStore store(path());
    EXPECT_EQ(store.getBool(QStringLiteral("np_logout_pending_v1")), true);
    EXPECT_EQ(store.getBool(QStringLiteral("np_logout_pending_hosted_ui_v1")), false);
    EXPECT_EQ(store.getInt(QStringLiteral("big")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(store.getDouble(QStringLiteral("ratio")), 0.1);
    EXPECT_EQ(store.getString(QStringLiteral("last_seen_app_version")), QStringLiteral("@2.4.0, beta"));
    EXPECT_EQ(store.getStringList(QStringLiteral("list")), list);
    EXPECT_EQ(store.getStringList(QStringLiteral("one")), QStringList{QStringLiteral("only")});
    EXPECT_EQ(store.getStringList(QStringLiteral("none")), QStringList{});
    // Eight setters used eight different keys, and nothing else may show up as a key.
    EXPECT_EQ(store.keys().size(), 8);
}

// An INI file keeps no types; what an earlier run left must still read back
// as what it was, and nothing else.
TEST_F(PlatformPreferenceFile, ValuesLeftByAnEarlierRunReadByType)
{
    writeFile("[General]\n"
              "flag=true\noff=false\nword=yes\n"
              "count=42\nnegative=-7\nfraction=2.5\nnumeric=12abc\n"
              "list=a, b\nsingle=a\nempty=@Invalid()\n");
    SettingsPreferenceStore store(path());

    EXPECT_EQ(store.getBool(QStringLiteral("flag")), true);
    EXPECT_EQ(store.getBool(QStringLiteral("off")), false);
    // Only true and false count as booleans: neither "yes" nor 42 is converted, and the answer is
    // no value, not false.
    EXPECT_EQ(store.getBool(QStringLiteral("word")), std::nullopt);
    EXPECT_EQ(store.getBool(QStringLiteral("count")), std::nullopt);

    EXPECT_EQ(store.getInt(QStringLiteral("count")), 42);
    EXPECT_EQ(store.getInt(QStringLiteral("negative")), -7);
    // Whole text or nothing: 2.5 is not cut to 2, and "12abc" is not read as 12.
    EXPECT_EQ(store.getInt(QStringLiteral("fraction")), std::nullopt);
    EXPECT_EQ(store.getInt(QStringLiteral("numeric")), std::nullopt);
    EXPECT_EQ(store.getInt(QStringLiteral("flag")), std::nullopt);

    EXPECT_EQ(store.getDouble(QStringLiteral("fraction")), 2.5);
    // An integer may be read as a double, though a fraction may not be read as an integer.
    EXPECT_EQ(store.getDouble(QStringLiteral("count")), 42.0);
    EXPECT_EQ(store.getDouble(QStringLiteral("numeric")), std::nullopt);

    EXPECT_EQ(store.getString(QStringLiteral("flag")), QStringLiteral("true"));
    // The unquoted comma makes this entry a list of two, so it has no single string value; "true"
    // above is still readable as text.
    EXPECT_EQ(store.getString(QStringLiteral("list")), std::nullopt);

    EXPECT_EQ(store.getStringList(QStringLiteral("list")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // The file doesn't distinguish a one-item list from a plain string, so the getter that is
    // called decides the type.
    EXPECT_EQ(store.getStringList(QStringLiteral("single")), QStringList{QStringLiteral("a")});
    // A stored empty list comes back as an empty list, whereas the absent key below gives no value
    // at all.
    EXPECT_EQ(store.getStringList(QStringLiteral("empty")), QStringList{});

    EXPECT_EQ(store.getString(QStringLiteral("absent")), std::nullopt);
    EXPECT_EQ(store.getStringList(QStringLiteral("absent")), std::nullopt);
}

TEST_F(PlatformPreferenceFile, RemoveTakesOnlyItsKey)
{
    SettingsPreferenceStore store(path());
    store.setString(QStringLiteral("cognito_refresh_token"), QStringLiteral("legacy"));
    store.setBool(QStringLiteral("keep"), true);

    store.remove(QStringLiteral("cognito_refresh_token"));
    // Removing a key that was never stored is not an error.
    store.remove(QStringLiteral("never_written"));
    EXPECT_FALSE(store.containsKey(QStringLiteral("cognito_refresh_token")));
    EXPECT_TRUE(store.containsKey(QStringLiteral("keep")));

    // QSettings reads an empty key as "everything"; that must never happen.
    EXPECT_THROW(store.remove(QString()), std::invalid_argument);
    EXPECT_FALSE(store.containsKey(QString()));
    // Read through a newly made store after the refused empty key, to show that the other entry is
    // still there.
    EXPECT_EQ(SettingsPreferenceStore(path()).keys(), QStringList{QStringLiteral("keep")});
}

TEST_F(PlatformPreferenceFile, ABatchReachesTheFileOnceItsLastLevelCommits)
{
    SettingsPreferenceStore store(path());
    store.setString(QStringLiteral("kept"), QStringLiteral("before"));
    {
        // Batches nest, and only the end of the outermost one writes. The inner commit below
        // leaves the file as it was.
        PreferenceBatch outer(store);
        store.setString(QStringLiteral("a"), QStringLiteral("1"));
        {
            PreferenceBatch inner(store);
            // This removal is made in the inner batch but must reach the file together with the
            // outer batch's change.
            store.remove(QStringLiteral("kept"));
            inner.commit();
        }
        // Read back from memory at once; the file still holds the old state,
        // which is what a crash here would leave. (Another store in this
        // process would share the memory, so the file is read as bytes.)
        EXPECT_EQ(store.getString(QStringLiteral("a")), QStringLiteral("1"));
        EXPECT_TRUE(fileText().contains("kept=before"));
        EXPECT_FALSE(fileText().contains("a=1"));
        outer.commit();
    }
    EXPECT_TRUE(fileText().contains("a=1"));
    EXPECT_FALSE(fileText().contains("kept"));

    // A batch left by an exception still writes what it holds.
    try {
        PreferenceBatch batch(store);
        store.setString(QStringLiteral("b"), QStringLiteral("2"));
        // Unwinding destroys the batch before the handler is entered, so the pending change is
        // already in the file when it is read below.
        throw std::runtime_error("interrupted");
    } catch (const std::runtime_error &) {
    }
    EXPECT_TRUE(fileText().contains("b=2"));
}

TEST_F(PlatformPreferenceFile, AnUnwritableBatchReportsAtCommit)
{
    // A regular file takes the name the store needs for its folder, so the path below it can't be
    // created.
    QFile blocker(m_dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsPreferenceStore store(m_dir.filePath(QStringLiteral("blocked/preferences.ini")));
    PreferenceBatch batch(store);
    // Must not throw here: inside a batch the change is only held, and the failure comes out at
    // commit.
    store.setBool(QStringLiteral("np_logout_pending_v1"), true);
    EXPECT_THROW(batch.commit(), PlatformException);
}

TEST_F(PlatformPreferenceFile, UnwritableStoreReportsTheFailure)
{
    // A file where the store's folder should be: no user, root included, can
    // write below it.
    QFile blocker(m_dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsPreferenceStore store(m_dir.filePath(QStringLiteral("blocked/preferences.ini")));

    try {
        // The same change without a batch, so the setter itself has to throw.
        store.setBool(QStringLiteral("np_logout_pending_v1"), true);
        FAIL() << "an unsaved change was reported as saved";
    } catch (const PlatformException &error) {
        EXPECT_EQ(error.kind(), PlatformException::Kind::PlatformError);
    }
}

TEST_F(PlatformPreferenceFile, ARefusedWriteIsForgottenAndTheNextOneSaves)
{
    SettingsPreferenceStore store(path());
    store.setBool(QStringLiteral("kept"), true);
    // A folder where the file should be refuses the write, as a full or
    // read-only disk would.
    ASSERT_TRUE(QFile::remove(path()));
    // The old file had to be removed first, because a directory can't take a name already in use.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("preferences.ini")));
    EXPECT_THROW(store.setBool(QStringLiteral("refused"), true), PlatformException);
    // The refused value must also leave the store's memory, or readers would see a setting that is
    // lost at the next start.
    EXPECT_EQ(store.getBool(QStringLiteral("refused")), std::nullopt)
        << "a value that was never saved reads back";

    // Removing a directory works only if it is empty, so this also shows that the refused write
    // left nothing inside it.
    ASSERT_TRUE(QDir(m_dir.path()).rmdir(QStringLiteral("preferences.ini")));
    store.setBool(QStringLiteral("later"), false);
    EXPECT_EQ(store.getBool(QStringLiteral("later")), false);
    EXPECT_TRUE(fileText().contains("later=false"));
    // The earlier value must not ride along with the next successful save: its caller was already
    // told that it failed.
    EXPECT_FALSE(fileText().contains("refused"));
}

} // namespace
} // namespace np
