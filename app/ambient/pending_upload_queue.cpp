/*
 * Keeps the list of pending uploads as one JSON array in the secure store, and moves an older list
 * there from the preferences. Each public operation is queued on one serial chain, because it
 * reads the whole list, changes it and writes it back, and two of these interleaved would lose a
 * change. The work itself is done by the static coroutines of State, which migrate first and, for
 * most operations, drop expired entries before reading. Elements that cannot be understood are
 * carried along until they are explicitly discarded.
 */
#include "app/ambient/pending_upload_queue.h"

#include "app/net/platform_services_provider.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/provider_container.h"
#include "foundation/serial_queue.h"
#include "platform/preference_store.h"
#include "platform/secure_key_value_store.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// The same key names the list in both stores: the legacy one in the preferences and the current
// one in the secure store.
const QString kListKey = QStringLiteral("pending_upload_queue_v1");
// Kept in the secure store; once it holds kMigratedValue, later runs leave the preferences alone.
const QString kMigratedKey = QStringLiteral("pending_upload_queue_secure_migrated_v1");
const QString kMigratedValue = QStringLiteral("1");

// Far above any list the older versions could have written; a larger value
// is treated as damaged rather than parsed.
constexpr JsonDocumentLimits kListLimits{.maxBytes = 16 * 1024 * 1024, .maxDepth = 64, .root = JsonRoot::Any};

// The stored list as read: the entries, and every element that is not one
// (kept verbatim, so that no write loses it).
struct StoredList {
    QList<PendingUploadEntry> entries;
    std::vector<Json> unreadable;

    // Entries come first and unreadable elements after them, so a rewrite can change the order:
    // entry, 7, entry is stored as entry, entry, 7.
    Json toJson() const
    {
        Json array = Json::array();
        for (const PendingUploadEntry &entry : entries)
            array.push_back(entry.toJson());
        for (const Json &element : unreadable)
            array.push_back(element);
        return array;
    }
};

// Absent, empty and whitespace-only values all count as "no list", which is different from a
// damaged one.
bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

// None for a value that is not a JSON array.
std::optional<Json> parseArray(const QString &text)
{
    // The limits allow any root, so a valid document such as a plain number parses and is then
    // turned down by the array test. Callers cannot tell it from text that failed to parse.
    std::optional<Json> parsed = tryParseJsonDocument(text.toUtf8(), kListLimits);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    return parsed;
}

// Sorts the elements into entries and unreadable ones; only a value that is not an array at all
// throws. For [{"filePath":"a"}, {}, 7] the result is one entry and two unreadable elements, since
// {} has no path and 7 is not an object.
StoredList readList(const std::optional<QString> &stored)
{
    StoredList list;
    if (isBlank(stored))
        return list;
    const std::optional<Json> array = parseArray(*stored);
    if (!array)
        throw PendingUploadQueueDamaged();
    for (const Json &element : *array) {
        if (!element.is_object()) {
            list.unreadable.push_back(element);
            continue;
        }
        try {
            PendingUploadEntry entry = PendingUploadEntry::fromJson(element);
            if (entry.filePath.isEmpty())
                list.unreadable.push_back(element);
            else
                list.entries.append(std::move(entry));
        } catch (const FormatException &) {
            list.unreadable.push_back(element);
        }
    }
    return list;
}

// The last update decides, or the recording time if there is none, so a counted retry restarts the
// period. The limit itself is already expired. The qint64 conversion comes first because a day has
// 86,400,000 ms and a 32-bit product would overflow from 25 days on.
bool isExpired(const PendingUploadEntry &entry, const QDateTime &now)
{
    const QDateTime &since = entry.updatedAt ? *entry.updatedAt : entry.recordedAt;
    return since.msecsTo(now) >= qint64(PendingUploadQueueStore::maxAgeDays) * 24 * 60 * 60 * 1000;
}

} // namespace

PendingUploadQueueDamaged::PendingUploadQueueDamaged()
    : std::runtime_error("The pending upload list is not a list")
{
}

QString PendingUploadQueueDamaged::safeDisplayMessage() const
{
    return QStringLiteral("The list of pending uploads could not be read. Discard it to continue.");
}

// Shared by the store and its queued work. Each coroutine takes the shared_ptr by value, so State
// survives a store destroyed in the middle of an operation; the two stores it refers to must
// outlive it. These functions call each other directly and not through the chain: an operation
// that awaited another queued behind itself would not finish.
struct PendingUploadQueueStore::State {
    SecureKeyValueStore &secure;
    PreferenceStore &preferences;
    // Spares later operations the read of the marker; set only after a migration has run through.
    bool migrated = false;

    // Does not migrate by itself, so callers run initialize() first or they would miss the legacy
    // elements. Throws PendingUploadQueueDamaged for a value that is not an array.
    static QCoro::Task<StoredList> read(std::shared_ptr<State> state)
    {
        auto reading = state->secure.read(kListKey);
        const std::optional<QString> stored = co_await std::move(reading);
        co_return readList(stored);
    }

    // Replaces the whole stored list, so it must be given every entry and unreadable element that
    // is to remain. The callers here have initialized already, which leaves initialize() with only
    // a flag to test.
    static QCoro::Task<void> write(std::shared_ptr<State> state, StoredList list)
    {
        co_await initialize(state);
        const QString text = QString::fromStdString(list.toJson().dump());
        co_await state->secure.write(kListKey, text);
    }

    // The legacy list joins the secure one. A secure list that is already
    // there is kept: the legacy elements are added after it (a legacy value
    // that is not an array, as one unreadable element), so neither is lost.
    static QCoro::Task<void> migrate(std::shared_ptr<State> state)
    {
        auto readingMarker = state->secure.read(kMigratedKey);
        const std::optional<QString> marker = co_await std::move(readingMarker);
        if (marker == kMigratedValue)
            co_return;
        const std::optional<QString> legacy = state->preferences.getString(kListKey);
        // Without a legacy list there is nothing to merge, and only the marker is written below.
        if (!isBlank(legacy)) {
            auto readingCurrent = state->secure.read(kListKey);
            const std::optional<QString> current = co_await std::move(readingCurrent);
            // With no secure list the legacy text moves over as it stands, even if it is not an
            // array; readList reports that later.
            QString merged = *legacy;
            if (!isBlank(current)) {
                std::optional<Json> array = parseArray(*current);
                // Thrown before anything is written: the legacy list stays, the marker stays unset
                // and the next operation tries the migration again.
                if (!array)
                    throw PendingUploadQueueDamaged();
                if (const std::optional<Json> legacyArray = parseArray(*legacy)) {
                    // A secure list [A] and a legacy list [B, C] become [A, B, C]; elements are
                    // not compared with each other.
                    for (const Json &element : *legacyArray)
                        array->push_back(element);
                } else {
                    array->push_back(legacy->toStdString());
                }
                merged = QString::fromStdString(array->dump());
            }
            // The legacy list is removed only after the secure write has succeeded. In the
            // opposite order a failed write would lose its entries.
            co_await state->secure.write(kListKey, merged);
            state->preferences.remove(kListKey);
        }
        // Written last, so that a failure in any step above leaves the migration to be repeated.
        co_await state->secure.write(kMigratedKey, kMigratedValue);
    }

    // If migrate() throws, the flag stays false and the next operation starts it again.
    static QCoro::Task<void> initialize(std::shared_ptr<State> state)
    {
        if (state->migrated)
            co_return;
        co_await migrate(state);
        state->migrated = true;
    }

    // Only readable entries can expire; unreadable elements have no usable time and stay. The list
    // is written back only if an entry was dropped, which keeps plain reads from causing writes.
    static QCoro::Task<void> evict(std::shared_ptr<State> state)
    {
        co_await initialize(state);
        StoredList list = co_await read(state);
        if (list.entries.isEmpty())
            co_return;
        const QDateTime now = Clock::current().now();
        const qsizetype before = list.entries.size();
        list.entries.removeIf([&now](const PendingUploadEntry &entry) { return isExpired(entry, now); });
        if (list.entries.size() < before)
            co_await write(state, std::move(list));
    }

    // The usual start of an operation: migrated, freed of expired entries, then read again because
    // evict() does not hand back its list.
    static QCoro::Task<StoredList> current(std::shared_ptr<State> state)
    {
        co_await initialize(state);
        co_await evict(state);
        StoredList list = co_await read(state);
        co_return list;
    }

    // Raises the count of the first entry with this path, for example from 2 to 3, and sets
    // updatedAt to now, which also postpones its expiry. An absent lastError or referenceId keeps
    // the stored one.
    static QCoro::Task<void> incrementRetry(std::shared_ptr<State> state, QString filePath,
                                            std::optional<QString> lastError,
                                            std::optional<QString> referenceId)
    {
        StoredList list = co_await current(state);
        const auto found =
            std::find_if(list.entries.begin(), list.entries.end(),
                         [&filePath](const PendingUploadEntry &entry) { return entry.filePath == filePath; });
        // The entry may have expired in current() just above or been removed by an earlier
        // operation; then nothing is written.
        if (found == list.entries.end())
            co_return;
        *found = found->copyWith(std::move(lastError), std::move(referenceId), found->retryCount + 1,
                                 Clock::current().now().toLocalTime());
        co_await write(state, std::move(list));
    }

    // Drops every entry with this path, should there be several. The list is written back even
    // when none matched.
    static QCoro::Task<void> remove(std::shared_ptr<State> state, QString filePath)
    {
        StoredList list = co_await current(state);
        list.entries.removeIf(
            [&filePath](const PendingUploadEntry &entry) { return entry.filePath == filePath; });
        co_await write(state, std::move(list));
    }

    // Errs toward true: unreadable elements count, and so does a damaged list, since either may
    // stand for a recording not yet uploaded. Other failures, such as a store that cannot be read,
    // still reach the caller.
    static QCoro::Task<bool> hasPending(std::shared_ptr<State> state)
    {
        try {
            const StoredList list = co_await current(state);
            co_return !list.entries.isEmpty() || !list.unreadable.empty();
        } catch (const PendingUploadQueueDamaged &) {
        }
        co_return true;
    }

    // Counts single elements within a valid array; a value that is not an array throws instead of
    // giving a number.
    static QCoro::Task<int> unreadableCount(std::shared_ptr<State> state)
    {
        const StoredList list = co_await current(state);
        co_return int(list.unreadable.size());
    }

    static QCoro::Task<void> discardUnreadable(std::shared_ptr<State> state)
    {
        co_await initialize(state);
        // Read directly and not through current(), whose eviction step would already throw on a
        // damaged list.
        auto reading = state->secure.read(kListKey);
        const std::optional<QString> stored = co_await std::move(reading);
        if (isBlank(stored))
            co_return;
        // A flag carries the outcome out of the handler because C++ does not allow co_await inside
        // a catch block.
        bool damaged = false;
        StoredList list;
        try {
            list = readList(stored);
        } catch (const PendingUploadQueueDamaged &) {
            damaged = true;
        }
        if (damaged) {
            // A damaged value has no elements to tell apart, so the whole key goes.
            co_await state->secure.remove(kListKey);
            co_return;
        }
        if (list.unreadable.empty())
            co_return;
        // The readable entries are kept and written back alone.
        list.unreadable.clear();
        co_await write(state, std::move(list));
    }
};

PendingUploadQueueStore::PendingUploadQueueStore(SecureKeyValueStore &secureStore,
                                                 PreferenceStore &preferences)
    : d(std::make_shared<State>(State{secureStore, preferences}))
    , m_chain(std::make_unique<SerialQueue>())
{
}

// Defined here, where State and SerialQueue are complete types, as destroying the owned queue
// requires.
PendingUploadQueueStore::~PendingUploadQueueStore() = default;

QCoro::Task<void> PendingUploadQueueStore::initialize()
{
    // The closure holds State itself and not the store, so work still queued does not refer to a
    // destroyed store.
    return m_chain->enqueue([state = d] { return State::initialize(state); });
}

// Reading also migrates and evicts, so it can write to the store. Unreadable elements are left out
// of the result; unreadableCount() reports them.
QCoro::Task<QList<PendingUploadEntry>> PendingUploadQueueStore::getEntries()
{
    // This lambda is itself a coroutine, and its capture lives in the closure, not in the
    // coroutine frame. The queue must therefore keep the closure until the task has ended.
    return m_chain->enqueue([state = d]() -> QCoro::Task<QList<PendingUploadEntry>> {
        const StoredList list = co_await State::current(state);
        co_return list.entries;
    });
}

QCoro::Task<void> PendingUploadQueueStore::evictExpiredEntries()
{
    return m_chain->enqueue([state = d] { return State::evict(state); });
}

QCoro::Task<void> PendingUploadQueueStore::incrementRetry(QString filePath, std::optional<QString> lastError,
                                                          std::optional<QString> referenceId)
{
    // The texts are moved into the closure because the operation may start long after this call
    // has returned.
    return m_chain->enqueue([state = d, filePath = std::move(filePath), lastError = std::move(lastError),
                             referenceId = std::move(referenceId)] {
        return State::incrementRetry(state, filePath, lastError, referenceId);
    });
}

QCoro::Task<void> PendingUploadQueueStore::remove(QString filePath)
{
    return m_chain->enqueue(
        [state = d, filePath = std::move(filePath)] { return State::remove(state, filePath); });
}

QCoro::Task<bool> PendingUploadQueueStore::hasPending()
{
    return m_chain->enqueue([state = d] { return State::hasPending(state); });
}

QCoro::Task<int> PendingUploadQueueStore::unreadableCount()
{
    return m_chain->enqueue([state = d] { return State::unreadableCount(state); });
}

QCoro::Task<void> PendingUploadQueueStore::discardUnreadable()
{
    return m_chain->enqueue([state = d] { return State::discardUnreadable(state); });
}

// This and the functions below keep no state: each fetches the store anew and forwards to it, so
// their calls line up on the same chain as direct calls on that store.
QCoro::Task<void> PendingUploadQueue::initialize()
{
    return PendingUploadQueueStore::require().initialize();
}

QCoro::Task<QList<PendingUploadEntry>> PendingUploadQueue::getEntries()
{
    return PendingUploadQueueStore::require().getEntries();
}

QCoro::Task<void> PendingUploadQueue::evictExpiredEntries()
{
    return PendingUploadQueueStore::require().evictExpiredEntries();
}

QCoro::Task<void> PendingUploadQueue::incrementRetry(QString filePath, std::optional<QString> lastError,
                                                     std::optional<QString> referenceId)
{
    return PendingUploadQueueStore::require().incrementRetry(std::move(filePath), std::move(lastError),
                                                             std::move(referenceId));
}

QCoro::Task<void> PendingUploadQueue::remove(QString filePath)
{
    return PendingUploadQueueStore::require().remove(std::move(filePath));
}

QCoro::Task<bool> PendingUploadQueue::hasPending()
{
    return PendingUploadQueueStore::require().hasPending();
}

QCoro::Task<int> PendingUploadQueue::unreadableCount()
{
    return PendingUploadQueueStore::require().unreadableCount();
}

QCoro::Task<void> PendingUploadQueue::discardUnreadable()
{
    return PendingUploadQueueStore::require().discardUnreadable();
}

const Provider<PendingUploadQueueStore> pendingUploadQueueStoreProvider([](Ref &ref) {
    const auto services = ref.watch(platformServicesProvider);
    // Tested before the two pointers are dereferenced below, so a missing store shows up as a
    // clear error when the provider is built.
    if (!services->secureStore || !services->preferences)
        throw std::logic_error("the platform services lack a credential or preference store");
    // The services outlive every container; the store keeps them by reference.
    return std::make_shared<PendingUploadQueueStore>(*services->secureStore, *services->preferences);
});

const Provider<PendingUploadsNotifier> pendingUploadsProvider([](Ref &ref) {
    const std::shared_ptr<PendingUploadQueueStore> store = ref.watch(pendingUploadQueueStoreProvider);
    // The closure shares ownership of the store, so a reload can still use it. Loading goes
    // through the chain and therefore sees the effect of operations queued earlier.
    return PendingUploadsNotifier::start([store] { return store->getEntries(); });
});

// The store's operations do not touch the provider, so whoever changes the list calls this to have
// it loaded again.
void refreshPendingUploads(ProviderContainer &container)
{
    container.invalidate(pendingUploadsProvider);
}

} // namespace np
