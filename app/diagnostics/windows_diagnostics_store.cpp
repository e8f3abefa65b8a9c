/*
 * Keeps diagnostics consent, an opt-out marker, one event queue per session and a single pending
 * native event as small files in one folder. Consent carries two epochs, and queue and pending
 * files repeat the epoch they were written under, so a read under a different epoch discards the
 * old content. Reads go through one size-limited reader, while queue and pending writes go through
 * a temporary file and a rename. File operations report failure in their results, with doubtful
 * consent or marker states counting against reporting. Nothing here takes the lock whose path it
 * names, yet pruning depends on it being held.
 */
#include "app/diagnostics/windows_diagnostics_store.h"

#include "foundation/identifiers.h"
#include "foundation/json_document.h"
#include "foundation/secure_random.h"
#include "platform/private_files.h"
#include "platform/retry_on_interrupt.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace np {

namespace {

constexpr std::string_view kConsentFileName = "diagnostics-consent-v2.txt";
// Only the presence of this file matters; it is written empty and its content is not read.
constexpr std::string_view kMarkerFileName = "diagnostics-v1.json.optout";
// Nothing here reads or writes this file; purgeQueues() just deletes it along with the current
// queues.
constexpr std::string_view kLegacyQueueFileName = "diagnostics-v1.json";
constexpr std::string_view kNativePendingFileName = "diagnostics-native-pending-v1.json";
constexpr std::string_view kQueueDirectoryName = "diagnostics-v2-queues";
constexpr std::string_view kLockFileName = "diagnostics-v2.lock";
// An epoch is 16 random bytes in lower-case hex, two characters per byte, which gives 32.
// newEpoch() and isEpoch() must agree on this, or freshly made epochs would be refused when
// written.
constexpr qsizetype kEpochLength = 32;

QString joined(const QString &directory, std::string_view name)
{
    return directory + QLatin1Char('/') + QLatin1String(name.data(), qsizetype(name.size()));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The temporary lies beside its target, so the later rename stays inside one folder.
// isQueueEntryName() recognises this same suffix; changing it in one place alone would leave
// crashed queue writes behind for good.
QByteArray temporaryOf(const QByteArray &target)
{
    return target + QByteArrayLiteral(".tmp");
}

// Owns one open descriptor and closes it on every way out. Copying is disabled because two owners
// would close the same number twice, and the second close could hit a file opened in between.
class Descriptor {
public:
    explicit Descriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_descriptor; }
    bool valid() const { return m_descriptor >= 0; }
    // Closing reports the write-back errors some file systems keep until then.
    bool close()
    {
        // The member is emptied before the call, so the destructor does not close the number
        // again, even when this close reports an error.
        const int descriptor = std::exchange(m_descriptor, -1);
        return ::close(descriptor) == 0;
    }

private:
    int m_descriptor;
};

// Combines seconds and nanoseconds into whole milliseconds, dropping the remainder: 5 s and
// 250,999,999 ns give 5250.
qint64 modifiedMsecs(const struct stat &status)
{
    return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
}

// Unknown keeps a failed check apart from a path known to be empty, so that callers can choose the
// cautious answer.
enum class Presence { Missing, Present, Unknown };

// Uses lstat, so a link is examined itself and counts as present even when its target is gone. A
// caller that needs the file type passes its own status structure.
Presence presenceOf(const QByteArray &path, struct stat *status = nullptr)
{
    struct stat own {};
    if (::lstat(path.constData(), status != nullptr ? status : &own) == 0)
        return Presence::Present;
    return errno == ENOENT || errno == ENOTDIR ? Presence::Missing : Presence::Unknown;
}

// True when nothing is left at the path.
bool removeFile(const QByteArray &path)
{
    // A file that was already gone counts as removed, which lets callers repeat a deletion or race
    // with another one without seeing a failure.
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

// A single write may accept only part of the data, so the pointer and the remaining size move on
// by what was taken until nothing is left. Empty input succeeds without a write, which is how the
// marker is made.
bool writeAll(int descriptor, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = retryOnInterrupt([&] { return ::write(descriptor, data, size); });
        if (written < 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

// Writes the bytes as the whole file at the path, private to the user, and
// waits until they are on the disk. A link at the path is refused rather than
// followed out of the folder.
bool writeFlushed(const QByteArray &path, std::string_view bytes)
{
    Descriptor file(retryOnInterrupt([&] {
        return ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }));
    if (!file.valid())
        return false;
    // A file left by an earlier run may carry wider permissions than 0600.
    if (::fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), bytes.data(), bytes.size())
        || retryOnInterrupt([&] { return ::fsync(file.get()); }) != 0)
        return false;
    // Closing explicitly makes its result part of the answer; left to the destructor, a late write
    // error would be lost.
    return file.close();
}

// Other copies read the target while this one writes: they see either the
// old or the new content, never a torn one, and so does the next run after a
// crash.
bool replaceThroughTemporary(const QString &target, std::string_view bytes)
{
    const QByteArray targetPath = native(target);
    const QByteArray temporaryPath = temporaryOf(targetPath);
    // The flush has to come before the rename. In the other order a crash could leave the target's
    // name on content that never reached the disk.
    if (writeFlushed(temporaryPath, bytes)
        && ::rename(temporaryPath.constData(), targetPath.constData()) == 0)
        return true;
    // After a failed write or rename the target still holds its old content, and only the
    // temporary has to go.
    removeFile(temporaryPath);
    return false;
}

// Status starts as Failed, so an early return needs no extra step to report failure. The bytes
// mean something only when the status is Read, and the time is filled in once the open file has
// been examined.
struct FileRead {
    enum class Status { Missing, Oversized, Read, Failed };
    Status status = Status::Failed;
    QByteArray bytes;
    qint64 modifiedMsecs = 0;
};

// Never reads more than one byte beyond the limit, whatever the file claims
// to hold or grows to meanwhile.
FileRead readBounded(const QString &path, qint64 maxBytes)
{
    FileRead read;
    Descriptor file(retryOnInterrupt([&] { return ::open(native(path).constData(), O_RDONLY | O_CLOEXEC); }));
    if (!file.valid()) {
        // A missing file, or a missing folder on the way to it, is an ordinary answer for callers;
        // other open errors, such as denied access, stay Failed.
        read.status =
            errno == ENOENT || errno == ENOTDIR ? FileRead::Status::Missing : FileRead::Status::Failed;
        return read;
    }
    struct stat status {};
    // Examining the open descriptor rather than the path describes the very file being read, even
    // if another copy renames a new one into place meanwhile. Folders and devices end here as
    // Failed.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return read;
    read.modifiedMsecs = modifiedMsecs(status);
    if (status.st_size > maxBytes) {
        read.status = FileRead::Status::Oversized;
        return read;
    }
    // The one spare byte reveals growth after the size check. With a limit of 100 the buffer holds
    // 101: a total of 100 is accepted, and 101 means the file is oversized.
    read.bytes.resize(maxBytes + 1);
    qint64 total = 0;
    while (total < read.bytes.size()) {
        const ssize_t got = retryOnInterrupt([&] {
            return ::read(file.get(), read.bytes.data() + total, std::size_t(read.bytes.size() - total));
        });
        if (got < 0)
            return read;
        // Zero bytes mark the end of the file. Short reads before that just continue the loop at
        // the new offset.
        if (got == 0)
            break;
        total += got;
    }
    if (total > maxBytes) {
        read.status = FileRead::Status::Oversized;
        return read;
    }
    read.bytes.truncate(total);
    read.status = FileRead::Status::Read;
    return read;
}

// A file is expired only when its age exceeds the limit; at exactly the limit it is still kept. A
// modification time in the future gives a negative age and so does not expire.
bool isExpired(qint64 modifiedMsecs, const Clock &clock)
{
    return clock.now().toMSecsSinceEpoch() - modifiedMsecs > WindowsDiagnosticsStore::maxAgeSeconds * 1000;
}

// Accepts "v2 allow" or "v2 deny" followed by a consent epoch and a queue epoch, or the v1 form
// with one epoch, each ending in a newline. Splitting keeps empty fields, so a doubled space
// changes the field count and the line is refused.
std::optional<WindowsConsentState> parseConsentLine(QByteArrayView line)
{
    // The newline is the last byte written, so its absence shows a line that was cut short.
    if (!line.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> fields = line.chopped(1).toByteArray().split(' ');
    const auto isEpochField = [](const QByteArray &field) {
        return WindowsDiagnosticsStore::isEpoch(QString::fromLatin1(field));
    };
    // The count is tested first because the fields are indexed right after it. A word other than
    // the two known choices is refused rather than read as either.
    if (fields.size() < 3 || (fields[1] != "allow" && fields[1] != "deny"))
        return std::nullopt;
    WindowsConsentState state;
    state.allowed = fields[1] == "allow";
    if (fields[0] == "v2" && fields.size() == 4 && isEpochField(fields[2]) && isEpochField(fields[3])) {
        state.consentEpoch = QString::fromLatin1(fields[2]);
        state.queueEpoch = QString::fromLatin1(fields[3]);
        return state;
    }
    if (fields[0] == "v1" && fields.size() == 3 && isEpochField(fields[2])) {
        state.consentEpoch = QString::fromLatin1(fields[2]);
        // The v1 form has a single epoch, which serves as both, so later code can treat the two
        // forms alike.
        state.queueEpoch = state.consentEpoch;
        return state;
    }
    return std::nullopt;
}

// An event must be an object with no null among its direct members. Nulls deeper inside are not
// looked for, and an empty object passes.
bool isStorableEvent(const nlohmann::ordered_json &entry)
{
    return entry.is_object()
           && std::none_of(entry.begin(), entry.end(), [](const auto &value) { return value.is_null(); });
}

bool hasText(const nlohmann::ordered_json &value, const QString &text)
{
    // The type is tested first because get_ref throws when the value is not a string.
    return value.is_string() && value.get_ref<const std::string &>() == text.toStdString();
}

// Queue files of any session and their temporaries: "s", one to five digits,
// ".json", optionally ".tmp".
bool isQueueEntryName(std::string_view name, bool *temporary)
{
    if (name.size() < 2 || name.front() != 's')
        return false;
    std::size_t digits = 0;
    // Counts the digits after the "s": "s12.json" gives 2 and leaves ".json" to compare, while
    // "s123456.json" has six and is refused below.
    while (1 + digits < name.size() && name[1 + digits] >= '0' && name[1 + digits] <= '9')
        ++digits;
    if (digits < 1 || digits > 5)
        return false;
    const std::string_view rest = name.substr(1 + digits);
    *temporary = rest == ".json.tmp";
    return rest == ".json" || *temporary;
}

struct QueueEntry {
    std::string name;
    bool temporary = false;
};

// Walks the queue folder's own entries (no subfolders) and hands each queue
// file or temporary to `visit`, which says whether it went well. Stops with
// false at the first entry beyond the walk limit; a missing folder is an
// empty one.
template<typename Visit>
bool walkQueueFolder(const QString &folder, bool *missing, Visit visit)
{
    *missing = false;
    // The smart pointer closes the folder on every return, including those caused by a visitor
    // that stops the walk.
    std::unique_ptr<DIR, int (*)(DIR *)> directory(::opendir(native(folder).constData()), ::closedir);
    if (!directory) {
        *missing = errno == ENOENT;
        return *missing;
    }
    int considered = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent *entry = ::readdir(directory.get());
        if (entry == nullptr)
            return errno == 0;
        QueueEntry queueEntry{entry->d_name};
        if (!isQueueEntryName(queueEntry.name, &queueEntry.temporary))
            continue;
        // Some file systems do not report a type, so unknown entries are let through. Pruning then
        // checks the type itself before it keeps or expires a file.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        // Only entries with a matching name and type count towards the limit; unrelated files in
        // the folder do not use it up.
        if (++considered > WindowsDiagnosticsStore::maxWalkedEntries)
            return false;
        // The visitor gets the open folder's descriptor, so its checks and removals act in the
        // folder being walked and not on whatever the path names by then.
        if (!visit(::dirfd(directory.get()), queueEntry))
            return false;
    }
}

bool removeAt(int folder, const std::string &name)
{
    return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
}

} // namespace

// Stores its settings without touching the disk. The clock and the timer factory are held by
// pointer, so both must outlive the store.
WindowsDiagnosticsStore::WindowsDiagnosticsStore(QString directory, int sessionId, Clock &clock,
                                                 TimerFactory &timers)
    : m_directory(std::move(directory))
    , m_sessionId(sessionId)
    , m_clock(&clock)
    , m_timers(&timers)
{
}

QString WindowsDiagnosticsStore::lockPath() const
{
    return joined(m_directory, kLockFileName);
}

QString WindowsDiagnosticsStore::consentPath() const
{
    return joined(m_directory, kConsentFileName);
}

QString WindowsDiagnosticsStore::markerPath() const
{
    return joined(m_directory, kMarkerFileName);
}

QString WindowsDiagnosticsStore::legacyQueuePath() const
{
    return joined(m_directory, kLegacyQueueFileName);
}

QString WindowsDiagnosticsStore::nativePendingPath() const
{
    return joined(m_directory, kNativePendingFileName);
}

QString WindowsDiagnosticsStore::queueDirectory() const
{
    return joined(m_directory, kQueueDirectoryName);
}

// Each session has its own file, for example "s7.json" for session 7. The form has to match
// isQueueEntryName(), or pruning and purging would pass the file by.
QString WindowsDiagnosticsStore::queueFilePath() const
{
    return queueDirectory() + QStringLiteral("/s") + QString::number(m_sessionId) + QStringLiteral(".json");
}

std::optional<WindowsConsentState> WindowsDiagnosticsStore::readConsent() const
{
    try {
        // Anything at the path that cannot be used (oversized, torn, not a
        // file) reads as a denial: a damaged consent never enables reporting.
        const FileRead read = readBounded(consentPath(), maxConsentBytes);
        // No file means no choice was recorded, which is reported as none and kept distinct from
        // the invalid state used for damaged content.
        if (read.status == FileRead::Status::Missing)
            return std::nullopt;
        if (read.status != FileRead::Status::Read)
            return WindowsConsentState::invalid();
        return parseConsentLine(read.bytes).value_or(WindowsConsentState::invalid());
    } catch (...) {
        return WindowsConsentState::invalid();
    }
}

bool WindowsDiagnosticsStore::writeConsent(const WindowsConsentState &state) const
{
    try {
        // Both epochs are checked before the file is opened, because opening truncates it. A
        // malformed epoch therefore leaves the stored consent as it was.
        if (!isEpoch(state.consentEpoch) || !isEpoch(state.queueEpoch))
            return false;
        const QByteArray line = QByteArrayLiteral("v2 ") + (state.allowed ? "allow " : "deny ")
                                + state.consentEpoch.toLatin1() + ' ' + state.queueEpoch.toLatin1() + '\n';
        return writeFlushed(native(consentPath()),
                            std::string_view(line.constData(), std::size_t(line.size())));
    } catch (...) {
        return false;
    }
}

bool WindowsDiagnosticsStore::markerPresent() const
{
    try {
        // Only a path known to be empty lifts the veto; a failing disk keeps
        // reporting off.
        return presenceOf(native(markerPath())) != Presence::Missing;
    } catch (...) {
        // An exception leaves the marker's state unknown, so it is treated as present.
        return true;
    }
}

bool WindowsDiagnosticsStore::createMarker() const
{
    try {
        return writeFlushed(native(markerPath()), {});
    } catch (...) {
        return false;
    }
}

bool WindowsDiagnosticsStore::removeMarker() const
{
    try {
        const QByteArray path = native(markerPath());
        struct stat status {};
        switch (presenceOf(path, &status)) {
        case Presence::Missing:
            return true;
        case Presence::Unknown:
            return false;
        case Presence::Present:
            break;
        }
        // A folder or a link there was not made by this store; it is left
        // alone and keeps vetoing.
        return S_ISREG(status.st_mode) && removeFile(path);
    } catch (...) {
        return false;
    }
}

// None means the queue could not be read or tidied, while an empty list means there is nothing
// usable to deliver. Oversized, expired, malformed or other-epoch files are deleted and give the
// empty list.
std::optional<std::vector<nlohmann::ordered_json>>
WindowsDiagnosticsStore::readQueue(const QString &queueEpoch) const
{
    try {
        const QString path = queueFilePath();
        using Events = std::vector<nlohmann::ordered_json>;
        const auto discard = [&]() -> std::optional<Events> {
            // If the unusable file cannot be deleted, the answer is none, so the caller does not
            // mistake a file still on disk for an empty queue.
            if (!removeFile(native(path)))
                return std::nullopt;
            return Events{};
        };
        const FileRead read = readBounded(path, maxQueueBytes);
        switch (read.status) {
        case FileRead::Status::Missing:
            return Events{};
        case FileRead::Status::Failed:
            return std::nullopt;
        case FileRead::Status::Oversized:
            return discard();
        case FileRead::Status::Read:
            break;
        }
        if (isExpired(read.modifiedMsecs, *m_clock))
            return discard();
        auto document = tryParseJsonDocument(read.bytes, {.maxBytes = maxQueueBytes});
        // A size of two together with both names means there are no further members. The epoch
        // must equal the one asked for, which is how queues from an earlier consent are dropped.
        if (!document || document->size() != 2 || !document->contains("epoch")
            || !document->contains("events") || !hasText((*document)["epoch"], queueEpoch)
            || !(*document)["events"].is_array())
            return discard();

        auto &entries = (*document)["events"];
        Events kept;
        kept.reserve(entries.size());
        for (auto &entry : entries) {
            if (isStorableEvent(entry))
                kept.push_back(std::move(entry));
        }
        // When entries were dropped, the file is rewritten to match the returned list. If no entry
        // was kept, writeQueue() deletes the file instead.
        if (kept.size() != entries.size() && !writeQueue(queueEpoch, kept))
            return std::nullopt;
        return kept;
    } catch (...) {
        return std::nullopt;
    }
}

// Replaces this session's whole queue with the given events; nothing is appended, so the caller
// passes the complete list each time.
bool WindowsDiagnosticsStore::writeQueue(const QString &queueEpoch,
                                         const std::vector<nlohmann::ordered_json> &events) const
{
    try {
        if (!isEpoch(queueEpoch))
            return false;
        const QString path = queueFilePath();
        // An empty queue is represented by having no file, which readQueue() reads back as an
        // empty list.
        if (events.empty())
            return removeFile(native(path));

        // The document is assembled from each event's own encoding, so the
        // events are never copied into a second tree, and encoding stops as
        // soon as the document is known to be too large to store.
        std::string bytes;
        bytes.reserve(std::size_t(maxQueueBytes) + 1);
        bytes += R"({"epoch":")";
        bytes += queueEpoch.toStdString();
        bytes += R"(","events":[)";
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (i > 0)
                bytes += ',';
            bytes += events[i].dump();
            // The 2 stands for the closing "]}" still to be added. Giving up here happens before
            // any file is touched, so the previous queue stays in place.
            if (bytes.size() + 2 > std::size_t(maxQueueBytes))
                return false;
        }
        bytes += "]}";

        PrivateFiles::ensureDirectory(queueDirectory());
        // Must be checked before the write, which creates the file. Only a new file can raise the
        // number of queues, so replacing an existing one skips pruning. A failed prune gives false
        // although the new queue is already stored.
        const bool existed = presenceOf(native(path)) == Presence::Present;
        if (!replaceThroughTemporary(path, bytes))
            return false;
        return existed || pruneQueues();
    } catch (...) {
        return false;
    }
}

bool WindowsDiagnosticsStore::deleteQueueFile() const
{
    try {
        return removeFile(native(queueFilePath()));
    } catch (...) {
        return false;
    }
}

// Removes temporaries and expired queues during the walk, then the oldest of the rest until no
// more than maxQueueFiles remain. Nothing spares the current session's file except its recent
// modification time.
bool WindowsDiagnosticsStore::pruneQueues() const
{
    try {
        struct Kept {
            std::string name;
            qint64 modifiedMsecs;
        };
        std::vector<Kept> kept;
        bool missing = false;
        const bool walked =
            walkQueueFolder(queueDirectory(), &missing, [&](int folder, const QueueEntry &entry) {
                // A temporary is what a crashed write left; no write is under way
                // while the lock is held.
                if (entry.temporary)
                    return removeAt(folder, entry.name);
                struct stat status {};
                // The entry may disappear between the listing and this check, which is as good as
                // removed; other errors stop the walk.
                if (::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                    return errno == ENOENT;
                // Links and folders with a queue-like name are left alone and do not count towards
                // the number of files kept.
                if (!S_ISREG(status.st_mode))
                    return true;
                if (isExpired(modifiedMsecs(status), *m_clock))
                    return removeAt(folder, entry.name);
                kept.push_back({entry.name, modifiedMsecs(status)});
                return true;
            });
        if (missing)
            return true;
        if (!walked)
            return false;
        if (kept.size() <= std::size_t(maxQueueFiles))
            return true;
        // Oldest first, with the name settling equal times so that the same files are chosen on
        // every run.
        std::sort(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) {
            return a.modifiedMsecs != b.modifiedMsecs ? a.modifiedMsecs < b.modifiedMsecs : a.name < b.name;
        });
        // The walk has closed its folder; the names are relative to it.
        const QByteArray folder = native(queueDirectory()) + '/';
        // Adding the limit to the index avoids an unsigned subtraction. With 10 files and a limit
        // of 8, indexes 0 and 1 pass the test and 2 does not, so the two oldest go.
        for (std::size_t i = 0; i + std::size_t(maxQueueFiles) < kept.size(); ++i) {
            if (!removeFile(folder + QByteArray::fromStdString(kept[i].name)))
                return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Deletes the queues of all sessions whatever their age or epoch, then the legacy file. True means
// that everything the walk was to remove is gone; a missing folder counts as done.
bool WindowsDiagnosticsStore::purgeQueues() const
{
    try {
        bool allGone = true;
        bool missing = false;
        const bool walked =
            walkQueueFolder(queueDirectory(), &missing, [&](int folder, const QueueEntry &entry) {
                // One file that will not go does not keep the others.
                allGone = removeAt(folder, entry.name) && allGone;
                // Continuing keeps the walk going after a failure, which allGone remembers. The
                // removal stands first in its condition, so it still runs once allGone is false.
                return true;
            });
        // Attempted even when the walk failed, so that one problem does not leave the older file
        // behind as well.
        const bool legacyGone = removeFile(native(legacyQueuePath()));
        return walked && allGone && legacyGone;
    } catch (...) {
        return false;
    }
}

// Returns the stored event only if the file is fresh, has exactly the three expected members and
// carries the given consent epoch. Reading does not remove an accepted event;
// deleteNativePending() does that.
std::optional<nlohmann::ordered_json>
WindowsDiagnosticsStore::readNativePending(const QString &consentEpoch) const
{
    const QByteArray path = native(nativePendingPath());
    try {
        // A leftover temporary was never renamed into place, so it is dropped before the real file
        // is read.
        removeFile(temporaryOf(path));
        const FileRead read = readBounded(nativePendingPath(), maxNativePendingBytes);
        if (read.status == FileRead::Status::Missing)
            return std::nullopt;
        if (read.status == FileRead::Status::Read && !isExpired(read.modifiedMsecs, *m_clock)) {
            auto document = tryParseJsonDocument(read.bytes, {.maxBytes = maxNativePendingBytes});
            if (document && document->size() == 3 && document->contains("version")
                && document->contains("epoch") && document->contains("event")) {
                const auto &version = (*document)["version"];
                auto &event = (*document)["event"];
                // The integer test comes before the conversion, and a number such as 1.0 is
                // refused because it is not stored as an integer.
                if (version.is_number_integer() && version.get<qint64>() == 1
                    && hasText((*document)["epoch"], consentEpoch) && event.is_object()) {
                    nlohmann::ordered_json pending = std::move(event);
                    return pending;
                }
            }
        }
    } catch (...) {
    }
    // Corrupt, expired or written under another consent: it can never be
    // delivered, so it goes.
    try {
        // Deletion has its own guard so that an exception here still ends in none, like the other
        // rejected cases.
        removeFile(path);
    } catch (...) {
    }
    return std::nullopt;
}

bool WindowsDiagnosticsStore::writeNativePending(const QString &consentEpoch,
                                                 const nlohmann::ordered_json &event) const
{
    try {
        if (!isEpoch(consentEpoch))
            return false;
        nlohmann::ordered_json document;
        document["version"] = 1;
        document["epoch"] = consentEpoch.toStdString();
        document["event"] = event;
        const std::string bytes = document.dump();
        // The size is checked before anything is written, so an event that is too large leaves the
        // earlier pending one untouched. The same limit applies on reading, where a larger file
        // would be discarded.
        if (bytes.size() > std::size_t(maxNativePendingBytes))
            return false;
        return replaceThroughTemporary(nativePendingPath(), bytes);
    } catch (...) {
        return false;
    }
}

// Without an id, whatever is pending is deleted. With one, the file stays only if it holds a
// readable event with a different string id: asked to delete "a", it keeps "b" and returns true.
// Content whose id cannot be determined is deleted too.
bool WindowsDiagnosticsStore::deleteNativePending(const std::optional<QString> &eventId) const
{
    try {
        const QByteArray path = native(nativePendingPath());
        removeFile(temporaryOf(path));
        if (eventId.has_value()) {
            const FileRead read = readBounded(nativePendingPath(), maxNativePendingBytes);
            if (read.status == FileRead::Status::Missing)
                return true;
            if (read.status == FileRead::Status::Read) {
                // A newer failure has replaced the one delivered; it stays.
                const auto document = tryParseJsonDocument(read.bytes, {.maxBytes = maxNativePendingBytes});
                if (document && document->contains("event")) {
                    const auto &event = (*document)["event"];
                    if (event.is_object() && event.contains("eventId") && event["eventId"].is_string()
                        && !hasText(event["eventId"], *eventId))
                        return true;
                }
            }
        }
        return removeFile(path);
    } catch (...) {
        return false;
    }
}

QString WindowsDiagnosticsStore::newEpoch()
{
    // Random epochs make a repeat practically impossible, so files from an earlier epoch do not
    // match a new one by chance.
    return QString::fromLatin1(secureRandomBytes(16).toHex());
}

// Upper-case hex is refused as well, since epochs are compared as plain text and one value must
// have one spelling.
bool WindowsDiagnosticsStore::isEpoch(QStringView text)
{
    return isLowerHex(text, kEpochLength);
}

} // namespace np
