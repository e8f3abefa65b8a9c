/*
 * Drives WindowsDiagnosticsStore on a real temporary folder and checks raw file bytes, permission
 * bits and deletions alongside the returned values. The fixture gives the store a manual clock
 * matched to the file system's time, so back-dated files can sit exactly on an age limit. Tests
 * either write through the store and inspect the file, or plant a file and read it through the
 * store. Epoch strings tie each document to one consent or queue generation, and reading is not
 * passive: it can delete or rewrite what it finds. The lock test uses a second process as the
 * holder.
 */
#include "app/diagnostics/windows_diagnostics_store.h"

#include "foundation/manual_clock.h"
#include "tests/platform/sharing_helper_process.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace np {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<nlohmann::ordered_json>;

// Both are well-formed epochs of 32 lower-case hex digits. Most documents here carry A; B serves
// where a second, different epoch is needed.
const QString kEpochA = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kEpochB = QStringLiteral("fedcba9876543210fedcba9876543210");
// The store states its limit in seconds, while the tests need milliseconds to stand exactly on the
// limit and one past it.
constexpr qint64 kWeekMsecs = WindowsDiagnosticsStore::maxAgeSeconds * 1000;

// The number goes into both fields, so two events with different numbers never compare equal.
// Neither value is null, because the store drops entries holding a null.
nlohmann::ordered_json event(int number)
{
    return {{"eventId", "event-" + std::to_string(number)}, {"occurrences", number}};
}

class DiagnosticsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running without a folder.
        ASSERT_TRUE(m_folder.isValid());
        // Ages compare the clock with modification times the file system
        // stamps, so the clock starts at the file system's own present.
        const QString probe = path(QStringLiteral("probe"));
        // An empty write is enough to get a modification time from the file system.
        writeFile(probe, {});
        m_clock.setNow(QDateTime::fromMSecsSinceEpoch(modifiedMsecs(probe), Qt::UTC));
        // Removed again because one test expects the folder to be empty after construction.
        QFile::remove(probe);
    }

    QString path(const QString &name) const { return m_folder.path() + QLatin1Char('/') + name; }
    // Builds the name the store uses for a given session, so files of other sessions can be
    // planted: 8 gives s8.json.
    QString queuePath(int session) const
    {
        return m_store.queueDirectory() + QStringLiteral("/s%1.json").arg(session);
    }

    // A failed assertion here returns from this helper only; the calling test records the failure
    // but carries on.
    static void writeFile(const QString &filePath, const QByteArray &bytes)
    {
        QFile file(filePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << filePath.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The placeholder text keeps a file that cannot be opened distinct from an empty one.
    static QByteArray readFile(const QString &filePath)
    {
        QFile file(filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    // Cuts the time down to whole milliseconds: 12 s and 345,678,901 ns give 12345.
    static qint64 modifiedMsecs(const QString &filePath)
    {
        struct stat status {};
        // An expectation and not an assertion, since gtest's fatal assertions cannot be used in a
        // function that returns a value.
        EXPECT_EQ(::stat(QFile::encodeName(filePath).constData(), &status), 0);
        return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
    }

    // The mask removes the file type bits, leaving just the permissions to compare with values
    // such as 0600.
    static unsigned modeOf(const QString &filePath)
    {
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(filePath).constData(), &status), 0);
        return status.st_mode & 0777;
    }

    // Makes the file look last modified `age` before the clock's now.
    void setAge(const QString &filePath, std::chrono::milliseconds age)
    {
        // Splits the target time into seconds and nanoseconds: 12345 ms becomes 12 s and
        // 345,000,000 ns. The two entries are the access and modification times, both set alike.
        const qint64 at = m_clock.now().toMSecsSinceEpoch() - age.count();
        const struct timespec times[2] = {{at / 1000, (at % 1000) * 1'000'000},
                                          {at / 1000, (at % 1000) * 1'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(filePath).constData(), times, 0), 0);
    }

    // writeQueue makes this folder itself; a test that plants a file before any store write has to
    // make it first.
    void makeQueueFolder() { ASSERT_TRUE(QDir().mkpath(m_store.queueDirectory())); }

    // The key order matches what the store writes, so the result can be compared with a file byte
    // by byte.
    static QByteArray queueDocument(const QString &epoch, const Events &events)
    {
        nlohmann::ordered_json document{{"epoch", epoch.toStdString()}, {"events", events}};
        return QByteArray::fromStdString(document.dump());
    }

    // A queue document of exactly `size` bytes holding one event.
    static QByteArray queueDocumentOfSize(const QString &epoch, qsizetype size)
    {
        // Each x adds exactly one byte, as it needs no escaping in JSON. If the document without
        // padding took 90 bytes, a size of 100 would need ten of them.
        const auto withPad = [&](qsizetype pad) {
            return queueDocument(epoch,
                                 {{{"eventId", "padded"}, {"pad", std::string(std::size_t(pad), 'x')}}});
        };
        const qsizetype overhead = withPad(0).size();
        const QByteArray document = withPad(size - overhead);
        EXPECT_EQ(document.size(), size);
        return document;
    }

    QTemporaryDir m_folder;
    ManualClock m_clock;
    // Session 7 makes s7.json the store's own queue file. The member is initialised from the
    // folder and the clock, so it has to stay declared after both.
    WindowsDiagnosticsStore m_store{m_folder.path(), 7, m_clock, m_clock};
};

// Separate copies of the application meet only through these paths, so a changed name would split
// them. The session number 65535 shows a five-digit file name.
TEST_F(DiagnosticsStoreTest, FilesHaveTheNamesEveryCopySharesAndNothingIsTouchedOnConstruction)
{
    const QString folder = m_folder.path();
    EXPECT_EQ(m_store.lockPath(), folder + QStringLiteral("/diagnostics-v2.lock"));
    EXPECT_EQ(m_store.consentPath(), folder + QStringLiteral("/diagnostics-consent-v2.txt"));
    EXPECT_EQ(m_store.markerPath(), folder + QStringLiteral("/diagnostics-v1.json.optout"));
    EXPECT_EQ(m_store.legacyQueuePath(), folder + QStringLiteral("/diagnostics-v1.json"));
    EXPECT_EQ(m_store.nativePendingPath(), folder + QStringLiteral("/diagnostics-native-pending-v1.json"));
    EXPECT_EQ(m_store.queueDirectory(), folder + QStringLiteral("/diagnostics-v2-queues"));
    EXPECT_EQ(WindowsDiagnosticsStore(folder, 65535, m_clock, m_clock).queueFilePath(),
              folder + QStringLiteral("/diagnostics-v2-queues/s65535.json"));
    // Hidden entries are included so that a dot file made by the constructor would be noticed too.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// Each rejected string differs from a valid epoch in one way: upper case, 31 digits, 33 digits, or
// a g in last place.
TEST_F(DiagnosticsStoreTest, NewEpochsAreFreshLowerCaseHex)
{
    const QString first = WindowsDiagnosticsStore::newEpoch();
    EXPECT_TRUE(WindowsDiagnosticsStore::isEpoch(first)) << first.toStdString();
    EXPECT_NE(first, WindowsDiagnosticsStore::newEpoch());
    EXPECT_FALSE(WindowsDiagnosticsStore::isEpoch(kEpochA.toUpper()));
    EXPECT_FALSE(WindowsDiagnosticsStore::isEpoch(kEpochA.chopped(1)));
    EXPECT_FALSE(WindowsDiagnosticsStore::isEpoch(kEpochA + QLatin1Char('0')));
    EXPECT_FALSE(WindowsDiagnosticsStore::isEpoch(kEpochA.chopped(1) + QLatin1Char('g')));
}

// --- consent ---------------------------------------------------------------

struct ConsentCase {
    const char *name;
    QByteArray content;
    WindowsConsentState expected;
};

class ConsentLine : public DiagnosticsStoreTest, public ::testing::WithParamInterface<ConsentCase> {};

// A malformed line yields a denied state and not an empty optional, so damage is never mistaken
// for a choice not yet made.
TEST_P(ConsentLine, ReadsOnlyWholeLinesAndAnythingElseAsDenied)
{
    writeFile(m_store.consentPath(), GetParam().content);
    EXPECT_EQ(m_store.readConsent(), std::optional(GetParam().expected));
}

// These are built from the epochs at start-up, and initialisation within a file runs from top to
// bottom, so they must stay below kEpochA and kEpochB.
const QByteArray kA = kEpochA.toLatin1();
const QByteArray kB = kEpochB.toLatin1();
const WindowsConsentState kInvalid = WindowsConsentState::invalid();

// A v2 line carries two epochs; a v1 line carries one, which fills both fields. The cases from
// NoFinalLineFeed to ShortEpoch each spoil a valid line in one place. A whole v2 allow line takes
// 9 + 32 + 1 + 32 + 1 = 75 bytes, so the 81-byte case is longer than a valid line can be.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsentLine,
    ::testing::Values(
        ConsentCase{"CurrentAllow", "v2 allow " + kA + ' ' + kB + '\n', {true, kEpochA, kEpochB}},
        ConsentCase{"CurrentDeny", "v2 deny " + kA + ' ' + kB + '\n', {false, kEpochA, kEpochB}},
        ConsentCase{"EarlierAllowGivesBothEpochs", "v1 allow " + kA + '\n', {true, kEpochA, kEpochA}},
        ConsentCase{"EarlierDeny", "v1 deny " + kB + '\n', {false, kEpochB, kEpochB}},
        ConsentCase{"NoFinalLineFeed", "v2 allow " + kA + ' ' + kB, kInvalid},
        ConsentCase{"UpperCaseHex", "v2 allow " + kA.toUpper() + ' ' + kB + '\n', kInvalid},
        ConsentCase{"ExtraText", "v2 allow " + kA + ' ' + kB + " x\n", kInvalid},
        ConsentCase{"SecondLine", "v2 allow " + kA + ' ' + kB + "\n\n", kInvalid},
        ConsentCase{"CarriageReturn", "v2 allow " + kA + ' ' + kB + "\r\n", kInvalid},
        ConsentCase{"DoubleBlank", "v2 allow  " + kA + ' ' + kB + '\n', kInvalid},
        ConsentCase{"EarlierFormWithTwoEpochs", "v1 allow " + kA + ' ' + kB + '\n', kInvalid},
        ConsentCase{"CurrentFormWithOneEpoch", "v2 allow " + kA + '\n', kInvalid},
        ConsentCase{"UnknownFlag", "v2 yes " + kA + ' ' + kB + '\n', kInvalid},
        ConsentCase{"UnknownVersion", "v3 allow " + kA + ' ' + kB + '\n', kInvalid},
        ConsentCase{"ShortEpoch", "v2 allow " + kA.chopped(1) + ' ' + kB + '\n', kInvalid},
        ConsentCase{"Empty", "", kInvalid},
        ConsentCase{"EightyOneBytes", QByteArray(80, ' ') + '\n', kInvalid}),
    [](const ::testing::TestParamInfo<ConsentCase> &info) { return std::string(info.param.name); });

TEST_F(DiagnosticsStoreTest, AMissingConsentIsNoneWhileAnUnusableOneIsDenied)
{
    EXPECT_EQ(m_store.readConsent(), std::nullopt);
    // A folder stands where the file should be: something exists but cannot be read as a line,
    // which has to count as denied.
    ASSERT_TRUE(QDir().mkdir(m_store.consentPath()));
    EXPECT_EQ(m_store.readConsent(), std::optional(WindowsConsentState::invalid()));
}

TEST_F(DiagnosticsStoreTest, ConsentIsWrittenInTheCurrentFormPrivateToTheUser)
{
    // The planted content is longer than the line that replaces it, so a write without truncation
    // would leave a tail and make the line invalid.
    writeFile(m_store.consentPath(),
              "v1 allow " + kA + "\n and more that a shorter line must not leave behind");
    ASSERT_TRUE(m_store.writeConsent({false, kEpochA, kEpochB}));
    EXPECT_EQ(readFile(m_store.consentPath()), "v2 deny " + kA + ' ' + kB + '\n');
    EXPECT_EQ(m_store.readConsent(), std::optional(WindowsConsentState{false, kEpochA, kEpochB}));
    // With the old file gone, the mode checked below is that of a newly created one.
    QFile::remove(m_store.consentPath());
    ASSERT_TRUE(m_store.writeConsent({true, kEpochB, kEpochB}));
    EXPECT_EQ(modeOf(m_store.consentPath()), 0600u);

    // An invalid epoch is refused before the file is harmed; the consent written above still reads
    // back.
    EXPECT_FALSE(m_store.writeConsent({true, kEpochA.toUpper(), kEpochB}));
    EXPECT_FALSE(m_store.writeConsent({true, kEpochA, QString()}));
    EXPECT_EQ(m_store.readConsent(), std::optional(WindowsConsentState{true, kEpochB, kEpochB}));
}

// --- opt-out marker ---------------------------------------------------------

TEST_F(DiagnosticsStoreTest, TheMarkerIsCreatedEmptyAndRemoved)
{
    EXPECT_FALSE(m_store.markerPresent());
    EXPECT_TRUE(m_store.removeMarker()) << "nothing there is nothing left";
    // Content already at the path must not survive, as the size of 0 below shows.
    writeFile(m_store.markerPath(), "left by an earlier version");
    ASSERT_TRUE(m_store.createMarker());
    EXPECT_TRUE(m_store.markerPresent());
    EXPECT_EQ(QFileInfo(m_store.markerPath()).size(), 0);
    EXPECT_EQ(modeOf(m_store.markerPath()), 0600u);
    EXPECT_TRUE(m_store.removeMarker());
    EXPECT_FALSE(m_store.markerPresent());
}

// The marker errs towards the veto: whatever stands at its path counts as present, and the store
// neither replaces nor removes what is not a plain file.
TEST_F(DiagnosticsStoreTest, SomethingOtherThanAFileAtTheMarkerPathKeepsVetoing)
{
    ASSERT_TRUE(QDir().mkdir(m_store.markerPath()));
    EXPECT_TRUE(m_store.markerPresent());
    EXPECT_FALSE(m_store.removeMarker());
    EXPECT_FALSE(m_store.createMarker());
    EXPECT_TRUE(QFileInfo(m_store.markerPath()).isDir());

    ASSERT_TRUE(QDir().rmdir(m_store.markerPath()));
    // The link's target does not exist, so a check that followed links would report nothing there
    // and lose the veto.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), m_store.markerPath()));
    EXPECT_TRUE(m_store.markerPresent()) << "a dangling link is still something";
    EXPECT_FALSE(m_store.removeMarker());
}

// --- queue -------------------------------------------------------------------

TEST_F(DiagnosticsStoreTest, AQueueIsWrittenPrivatelyAndReadBack)
{
    // A missing file is an empty queue and not a failure; an empty optional is kept for a queue
    // that could not be dealt with.
    EXPECT_EQ(m_store.readQueue(kEpochA), std::optional(Events{}));
    const Events events{event(1), event(2)};
    ASSERT_TRUE(m_store.writeQueue(kEpochA, events));
    EXPECT_EQ(readFile(m_store.queueFilePath()), queueDocument(kEpochA, events));
    EXPECT_EQ(modeOf(m_store.queueDirectory()), 0700u);
    EXPECT_EQ(modeOf(m_store.queueFilePath()), 0600u);
    // The store writes by way of this temporary, which must be gone once the write has succeeded.
    EXPECT_FALSE(QFileInfo::exists(m_store.queueFilePath() + QStringLiteral(".tmp")));
    EXPECT_EQ(m_store.readQueue(kEpochA), std::optional(events));

    // The refused write leaves the earlier events in place.
    EXPECT_FALSE(m_store.writeQueue(kEpochA.toUpper(), {event(3)}));
    EXPECT_EQ(m_store.readQueue(kEpochA), std::optional(events));
}

// The limit is inclusive: a file of maxQueueBytes is read, and one byte more gets it deleted. The
// second read still succeeds, with an empty queue.
TEST_F(DiagnosticsStoreTest, AQueueFileIsReadUpToItsSizeLimitAndDeletedBeyondIt)
{
    makeQueueFolder();
    writeFile(m_store.queueFilePath(), queueDocumentOfSize(kEpochA, WindowsDiagnosticsStore::maxQueueBytes));
    const auto read = m_store.readQueue(kEpochA);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), 1u);

    writeFile(m_store.queueFilePath(),
              queueDocumentOfSize(kEpochA, WindowsDiagnosticsStore::maxQueueBytes + 1));
    EXPECT_EQ(m_store.readQueue(kEpochA), std::optional(Events{}));
    EXPECT_FALSE(QFileInfo::exists(m_store.queueFilePath()));
}

// At exactly the age limit the file is still read; one millisecond more and it is deleted and read
// as empty.
TEST_F(DiagnosticsStoreTest, AQueueFileIsReadUntilItIsOlderThanAWeek)
{
    makeQueueFolder();
    writeFile(m_store.queueFilePath(), queueDocument(kEpochA, {event(1)}));
    setAge(m_store.queueFilePath(), std::chrono::milliseconds(kWeekMsecs));
    EXPECT_EQ(m_store.readQueue(kEpochA), std::optional(Events{event(1)}));

    setAge(m_store.queueFilePath(), std::chrono::milliseconds(kWeekMsecs + 1));
    EXPECT_EQ(m_store.readQueue(kEpochA), std::optional(Events{}));
    EXPECT_FALSE(QFileInfo::exists(m_store.queueFilePath()));
}

// Deleting the file settles the problem, so the result is an empty queue and not a failure. The
// first entry is a sound document under another epoch and still goes, since events of another
// generation must not be picked up.
TEST_F(DiagnosticsStoreTest, AnUnusableQueueFileIsDeletedAndReadAsEmpty)
{
    makeQueueFolder();
    const QByteArray a = kEpochA.toLatin1();
    const QByteArray unusable[] = {
        queueDocument(kEpochB, {event(1)}),                   // an earlier queue generation
        R"({"epoch":")" + a + R"(","events":[)",              // torn
        R"({"epoch":")" + a + R"(","events":{}})",            // events not a list
        R"({"epoch":")" + a + R"(","events":[],"more":1})",   // a third key
        R"({"events":[]})",                                   // no epoch
        R"({"epoch":")" + a + R"(","epoch":")" + a + R"("})", // a repeated key
        R"([])",
    };
    for (const QByteArray &content : unusable) {
        writeFile(m_store.queueFilePath(), content);
        EXPECT_EQ(m_store.readQueue(kEpochA), std::optional(Events{})) << content.toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_store.queueFilePath())) << content.toStdString();
    }
}

TEST_F(DiagnosticsStoreTest, EntriesThatCannotBeEventsAreDroppedAndTheFileRewritten)
{
    makeQueueFolder();
    // Of seven entries only the first and last are kept, in their order. Dropped are an object
    // with a null value, a number, a string, a null and an array.
    const Events stored{event(1), {{"eventId", "x"}, {"reference", nullptr}},
                        5,        "text",
                        nullptr,  nlohmann::ordered_json::array(),
                        event(2)};
    writeFile(m_store.queueFilePath(), queueDocument(kEpochA, stored));
    const Events kept{event(1), event(2)};
    EXPECT_EQ(m_store.readQueue(kEpochA), std::optional(kept));
    // The repair reaches the disk as well: the file now equals a document that never held the bad
    // entries.
    EXPECT_EQ(readFile(m_store.queueFilePath()), queueDocument(kEpochA, kept));

    writeFile(m_store.queueFilePath(), queueDocument(kEpochA, {{{"a", nullptr}}}));
    EXPECT_EQ(m_store.readQueue(kEpochA), std::optional(Events{}));
    EXPECT_FALSE(QFileInfo::exists(m_store.queueFilePath())) << "nothing kept leaves no file";
}

// One good event is left after filtering, so the repair needs a rewrite and not a deletion. With
// the rewrite blocked, the read reports failure instead of returning events that the file does not
// match.
TEST_F(DiagnosticsStoreTest, AQueueThatCannotBeRepairedIsNone)
{
    makeQueueFolder();
    writeFile(m_store.queueFilePath(), queueDocument(kEpochA, {event(1), {{"a", nullptr}}}));
    // The temporary cannot be created where a folder stands.
    ASSERT_TRUE(QDir().mkdir(m_store.queueFilePath() + QStringLiteral(".tmp")));
    EXPECT_EQ(m_store.readQueue(kEpochA), std::nullopt);
}

TEST_F(DiagnosticsStoreTest, AnOversizedQueueIsRefusedAndTheStoredOneKept)
{
    ASSERT_TRUE(m_store.writeQueue(kEpochA, {event(1)}));
    const QByteArray before = readFile(m_store.queueFilePath());

    const auto padded = [](qsizetype pad) {
        return Events{{{"eventId", "padded"}, {"pad", std::string(std::size_t(pad), 'x')}}};
    };
    // The bytes of the document with no padding. Padding of limit + 1 - overhead therefore makes a
    // document one byte too large, and limit - overhead one that just fits.
    const qsizetype overhead = queueDocument(kEpochA, padded(0)).size();
    const qsizetype limit = WindowsDiagnosticsStore::maxQueueBytes;
    EXPECT_FALSE(m_store.writeQueue(kEpochA, padded(limit + 1 - overhead)));
    EXPECT_EQ(readFile(m_store.queueFilePath()), before);
    // The refusal leaves no temporary behind.
    EXPECT_FALSE(QFileInfo::exists(m_store.queueFilePath() + QStringLiteral(".tmp")));

    ASSERT_TRUE(m_store.writeQueue(kEpochA, padded(limit - overhead)));
    EXPECT_EQ(QFileInfo(m_store.queueFilePath()).size(), limit);
}

// Writing no events works as a deletion and succeeds even when neither file nor folder exists.
TEST_F(DiagnosticsStoreTest, AnEmptyQueueDeletesTheFile)
{
    EXPECT_TRUE(m_store.writeQueue(kEpochA, {}));
    ASSERT_TRUE(m_store.writeQueue(kEpochA, {event(1)}));
    EXPECT_TRUE(m_store.writeQueue(kEpochA, {}));
    EXPECT_FALSE(QFileInfo::exists(m_store.queueFilePath()));
}

// The store deletes only the file of its own session, 7. A second deletion succeeds as well,
// because the wanted state is already reached.
TEST_F(DiagnosticsStoreTest, DeletingTheQueueFileLeavesOtherSessionsAlone)
{
    ASSERT_TRUE(m_store.writeQueue(kEpochA, {event(1)}));
    writeFile(queuePath(8), queueDocument(kEpochA, {event(2)}));
    EXPECT_TRUE(m_store.deleteQueueFile());
    EXPECT_FALSE(QFileInfo::exists(m_store.queueFilePath()));
    EXPECT_TRUE(QFileInfo::exists(queuePath(8)));
    EXPECT_TRUE(m_store.deleteQueueFile());
}

// --- pruning and purging ------------------------------------------------------

TEST_F(DiagnosticsStoreTest, ANewQueueFileBeyondTheLimitDropsTheOldestAndEveryTemporary)
{
    makeQueueFolder();
    // As many files as the limit allows, aged 1 hour, 2 hours and so on, so the new file makes one
    // too many. With a limit of 10, sessions 100 to 109 would be planted and 109, the oldest,
    // would go.
    const int others = WindowsDiagnosticsStore::maxQueueFiles;
    for (int i = 0; i < others; ++i) {
        writeFile(queuePath(100 + i), "{}");
        setAge(queuePath(100 + i), std::chrono::hours(i + 1));
    }
    writeFile(queuePath(99) + QStringLiteral(".tmp"), "{}");
    // Past the age limit, so it goes for its age and does not take a place among the counted
    // files.
    const QString expired = queuePath(98);
    writeFile(expired, "{}");
    setAge(expired, std::chrono::milliseconds(kWeekMsecs + 1));
    // Near misses of the queue name: six digits, an extra suffix, another letter, no digits. They
    // are two weeks old, so only their names can be what spares them.
    const QStringList strangers{QStringLiteral("s123456.json"), QStringLiteral("s1.json.bak"),
                                QStringLiteral("t1.json"), QStringLiteral("s.json")};
    for (const QString &name : strangers) {
        writeFile(m_store.queueDirectory() + QLatin1Char('/') + name, "{}");
        setAge(m_store.queueDirectory() + QLatin1Char('/') + name, std::chrono::milliseconds(kWeekMsecs * 2));
    }

    // The store's own file does not exist yet, so this write is the one that prunes.
    ASSERT_TRUE(m_store.writeQueue(kEpochA, {event(1)}));

    EXPECT_TRUE(QFileInfo::exists(m_store.queueFilePath()));
    EXPECT_FALSE(QFileInfo::exists(queuePath(100 + others - 1))) << "the oldest";
    for (int i = 0; i < others - 1; ++i)
        EXPECT_TRUE(QFileInfo::exists(queuePath(100 + i))) << i;
    EXPECT_FALSE(QFileInfo::exists(queuePath(99) + QStringLiteral(".tmp")));
    EXPECT_FALSE(QFileInfo::exists(expired));
    for (const QString &name : strangers)
        EXPECT_TRUE(QFileInfo::exists(m_store.queueDirectory() + QLatin1Char('/') + name))
            << name.toStdString();

    // Rewriting an existing file does not prune.
    writeFile(queuePath(97) + QStringLiteral(".tmp"), "{}");
    ASSERT_TRUE(m_store.writeQueue(kEpochA, {event(2)}));
    EXPECT_TRUE(QFileInfo::exists(queuePath(97) + QStringLiteral(".tmp")));
    // An explicit call prunes even when no file is new.
    EXPECT_TRUE(m_store.pruneQueues());
    EXPECT_FALSE(QFileInfo::exists(queuePath(97) + QStringLiteral(".tmp")));
}

// Purging goes by name and leaves notes.txt alone. The legacy file lies outside the queue folder
// and has to be removed separately.
TEST_F(DiagnosticsStoreTest, PurgingRemovesEveryQueueTemporaryAndTheLegacyFile)
{
    EXPECT_TRUE(m_store.purgeQueues()) << "no folder, nothing to purge";
    ASSERT_TRUE(m_store.writeQueue(kEpochA, {event(1)}));
    writeFile(queuePath(8), "{}");
    writeFile(queuePath(9) + QStringLiteral(".tmp"), "{}");
    writeFile(m_store.queueDirectory() + QStringLiteral("/notes.txt"), "{}");
    writeFile(m_store.legacyQueuePath(), "[]");

    EXPECT_TRUE(m_store.purgeQueues());
    EXPECT_EQ(QDir(m_store.queueDirectory()).entryList(QDir::Files),
              QStringList{QStringLiteral("notes.txt")});
    EXPECT_FALSE(QFileInfo::exists(m_store.legacyQueuePath()));
}

TEST_F(DiagnosticsStoreTest, AFolderWithMoreEntriesThanAWalkTakesFailsPruningAndPurging)
{
    makeQueueFolder();
    // The loop includes its upper bound, so it plants one entry more than a walk takes.
    for (int i = 0; i <= WindowsDiagnosticsStore::maxWalkedEntries; ++i)
        writeFile(queuePath(1000 + i), "{}");
    writeFile(m_store.legacyQueuePath(), "[]");

    EXPECT_FALSE(m_store.pruneQueues());
    EXPECT_FALSE(m_store.purgeQueues());
    // One file left means that purging deleted a full walk's worth and that the failed pruning
    // before it deleted none.
    EXPECT_EQ(QDir(m_store.queueDirectory()).entryList(QDir::Files).size(), 1)
        << "the walk deletes up to its limit";
    // The legacy file goes even though the walk fell short.
    EXPECT_FALSE(QFileInfo::exists(m_store.legacyQueuePath()));
    // A failed purge can be repeated: the second walk finds one file and finishes.
    EXPECT_TRUE(m_store.purgeQueues());
    EXPECT_TRUE(QDir(m_store.queueDirectory()).isEmpty());
}

// --- pending native failure ----------------------------------------------------

TEST_F(DiagnosticsStoreTest, APendingNativeFailureIsKeptUnderItsConsentEpoch)
{
    EXPECT_EQ(m_store.readNativePending(kEpochA), std::nullopt);
    ASSERT_TRUE(m_store.writeNativePending(kEpochA, event(1)));
    EXPECT_EQ(modeOf(m_store.nativePendingPath()), 0600u);
    // The event is wrapped with a format version and its epoch. Key order matters here, because
    // the file is compared byte by byte.
    const nlohmann::ordered_json document{
        {"version", 1}, {"epoch", kEpochA.toStdString()}, {"event", event(1)}};
    EXPECT_EQ(readFile(m_store.nativePendingPath()), QByteArray::fromStdString(document.dump()));
    EXPECT_EQ(m_store.readNativePending(kEpochA), std::optional(event(1)));

    EXPECT_FALSE(m_store.writeNativePending(kEpochA.toUpper(), event(2)));
    // Reading under another epoch returns nothing and also deletes the file, so a later read under
    // the first epoch would find nothing either.
    EXPECT_EQ(m_store.readNativePending(kEpochB), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(m_store.nativePendingPath())) << "another consent's failure is gone";
}

TEST_F(DiagnosticsStoreTest, APendingNativeFailureHasBounds)
{
    ASSERT_TRUE(m_store.writeNativePending(kEpochA, event(1)));
    const QByteArray before = readFile(m_store.nativePendingPath());
    const auto padded = [](qsizetype pad) {
        return nlohmann::ordered_json{{"eventId", "padded"}, {"pad", std::string(std::size_t(pad), 'x')}};
    };
    // Measures the whole document, since the limit covers the version and epoch around the event
    // as well.
    const auto sizeWith = [&](qsizetype pad) {
        return qsizetype(
            nlohmann::ordered_json{{"version", 1}, {"epoch", kEpochA.toStdString()}, {"event", padded(pad)}}
                .dump()
                .size());
    };
    // The padding that fills the file to its limit exactly; one more byte is refused and leaves
    // the stored failure untouched.
    const qsizetype fitting = WindowsDiagnosticsStore::maxNativePendingBytes - sizeWith(0);
    EXPECT_FALSE(m_store.writeNativePending(kEpochA, padded(fitting + 1)));
    EXPECT_EQ(readFile(m_store.nativePendingPath()), before);
    ASSERT_TRUE(m_store.writeNativePending(kEpochA, padded(fitting)));
    EXPECT_EQ(m_store.readNativePending(kEpochA), std::optional(padded(fitting)));

    // The age limit is inclusive, as it is for queue files.
    setAge(m_store.nativePendingPath(), std::chrono::milliseconds(kWeekMsecs));
    EXPECT_EQ(m_store.readNativePending(kEpochA), std::optional(padded(fitting)));
    setAge(m_store.nativePendingPath(), std::chrono::milliseconds(kWeekMsecs + 1));
    EXPECT_EQ(m_store.readNativePending(kEpochA), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(m_store.nativePendingPath()));

    // Trailing blanks are legal JSON and the file is newly written, so neither its content nor its
    // age can be the reason for rejection; its 1025 bytes are.
    writeFile(m_store.nativePendingPath(), before + QByteArray(1025 - before.size(), ' '));
    EXPECT_EQ(m_store.readNativePending(kEpochA), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(m_store.nativePendingPath()));
}

TEST_F(DiagnosticsStoreTest, AnUnusablePendingFileIsDeleted)
{
    const QByteArray a = kEpochA.toLatin1();
    const QByteArray unusable[] = {
        R"({"version":1,"epoch":")" + a + R"(","event":{"eventId":"x"})",    // torn
        R"({"version":2,"epoch":")" + a + R"(","event":{"eventId":"x"}})",   // a later version
        R"({"version":1.0,"epoch":")" + a + R"(","event":{"eventId":"x"}})", // not the integer 1
        R"({"version":1,"epoch":")" + a + R"(","event":[]})",                // event not an object
        R"({"version":1,"epoch":")" + a + R"(","event":{},"more":true})",    // a fourth key
    };
    for (const QByteArray &content : unusable) {
        writeFile(m_store.nativePendingPath(), content);
        EXPECT_EQ(m_store.readNativePending(kEpochA), std::nullopt) << content.toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_store.nativePendingPath())) << content.toStdString();
    }
}

TEST_F(DiagnosticsStoreTest, DeletingAPendingFailureByIdKeepsANewerOne)
{
    const QString temporary = m_store.nativePendingPath() + QStringLiteral(".tmp");
    // Nothing to delete counts as success.
    EXPECT_TRUE(m_store.deleteNativePending());
    ASSERT_TRUE(m_store.writeNativePending(kEpochA, event(2)));
    writeFile(temporary, "left by a crash");

    // True here means that event-1 is no longer stored, not that a file was deleted. The stale
    // temporary goes although the id does not match.
    EXPECT_TRUE(m_store.deleteNativePending(QStringLiteral("event-1")));
    EXPECT_TRUE(QFileInfo::exists(m_store.nativePendingPath())) << "it holds a newer failure";
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_TRUE(m_store.deleteNativePending(QStringLiteral("event-2")));
    EXPECT_FALSE(QFileInfo::exists(m_store.nativePendingPath()));

    ASSERT_TRUE(m_store.writeNativePending(kEpochA, event(2)));
    // Without an id, whatever failure is stored is deleted.
    EXPECT_TRUE(m_store.deleteNativePending());
    EXPECT_FALSE(QFileInfo::exists(m_store.nativePendingPath()));

    // A file that cannot be parsed has no id to compare, so it is deleted whichever id was asked
    // for.
    writeFile(m_store.nativePendingPath(), "not json");
    EXPECT_TRUE(m_store.deleteNativePending(QStringLiteral("event-1")));
    EXPECT_FALSE(QFileInfo::exists(m_store.nativePendingPath()));

    // Reading clears a stale temporary too, even with no pending file beside it.
    writeFile(temporary, "left by a crash");
    EXPECT_EQ(m_store.readNativePending(kEpochA), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(temporary));
}

// --- lock ---------------------------------------------------------------------

TEST_F(DiagnosticsStoreTest, TheLockIsTakenOnItsOwnFileWhichStaysEmpty)
{
    // Held in a named variable so that the callable outlives the coroutine it starts.
    std::function<QCoro::Task<int>()> action = []() -> QCoro::Task<int> { co_return 5; };
    const auto result = test::runTask(m_store.withLock<int>(action));
    EXPECT_TRUE(result.acquired);
    EXPECT_EQ(result.value, 5);
    // The lock file is still there after the release, with nothing written into it.
    EXPECT_EQ(QFileInfo(m_store.lockPath()).size(), 0);
}

TEST_F(DiagnosticsStoreTest, ALockHeldLongerThanTheWaitNeverRunsTheAction)
{
    // The holder is a separate process, as another copy of the application would be.
    test::SharingHelperProcess holder({QStringLiteral("lock"), m_store.lockPath()});
    // Waiting for this line makes sure the lock is taken before the store tries for it.
    ASSERT_EQ(holder.nextLine(), QStringLiteral("held"));

    int runs = 0;
    std::function<QCoro::Task<int>()> action = [&runs]() -> QCoro::Task<int> {
        ++runs;
        co_return 1;
    };
    // runTask would return only at the end. Completing into a shared state lets the test move the
    // clock while the attempt is still waiting.
    auto state = std::make_shared<test::detail::RunTaskState<WindowsLockResult<int>>>();
    auto running = test::detail::completeInto<WindowsLockResult<int>>(m_store.withLock<int>(action), state);
    // Attempts every 25 ms: the one at 100 ms is still inside the wait, the
    // one at 125 ms is the last.
    m_clock.advance(124ms);
    EXPECT_FALSE(state->done);
    // 124 + 1 = 125 ms, the fifth interval of 25 ms, at which the store gives up.
    m_clock.advance(1ms);
    // Asserted, because the result is read through a pointer just below.
    ASSERT_TRUE(state->done);
    EXPECT_FALSE(state->result->acquired);
    EXPECT_EQ(state->result->value, std::nullopt);
    EXPECT_EQ(runs, 0);
}

// --- modes ---------------------------------------------------------------------

// Every file and folder of the store is the user's alone, whatever the umask
// the process started with, when made and when written again; what an
// earlier version left wider is narrowed by the next write.
TEST_F(DiagnosticsStoreTest, FilesAndFoldersStayPrivateUnderAnyUmask)
{
    // A file requested with mode 0666 would end up as 0644 under 022 and stay 0666 under 000.
    // Finding 0600 under both shows that the store sets the mode itself.
    for (const mode_t mask : {mode_t(022), mode_t(000)}) {
        SCOPED_TRACE(mask);
        const mode_t previous = ::umask(mask);
        std::function<QCoro::Task<int>()> action = []() -> QCoro::Task<int> { co_return 1; };
        // The first round finds no queue file or marker and creates them; the second meets the
        // files that the end of the first round widened.
        for (const char *round : {"made", "written again"}) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(m_store.writeConsent({true, kEpochA, kEpochB}));
            ASSERT_TRUE(m_store.createMarker());
            ASSERT_TRUE(m_store.writeQueue(kEpochA, {event(1)}));
            ASSERT_TRUE(m_store.writeNativePending(kEpochA, event(2)));
            // Taking the lock has to narrow the lock file as well, since no write of the store
            // touches it.
            ASSERT_TRUE(test::runTask(m_store.withLock<int>(action)).acquired);
            for (const QString &file : {m_store.consentPath(), m_store.markerPath(), m_store.queueFilePath(),
                                        m_store.nativePendingPath(), m_store.lockPath()})
                EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
            EXPECT_EQ(modeOf(m_store.queueDirectory()), 0700u);
            // As an earlier version may have left them.
            for (const QString &file : {m_store.consentPath(), m_store.markerPath(), m_store.queueFilePath(),
                                        m_store.nativePendingPath(), m_store.lockPath()})
                ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(m_store.queueDirectory()).constData(), 0755), 0);
        }
        ::umask(previous);
        // Removes the queue file and the marker, so the next umask sees them created anew.
        ASSERT_TRUE(m_store.purgeQueues());
        ASSERT_TRUE(m_store.removeMarker());
    }
}

} // namespace
} // namespace np
