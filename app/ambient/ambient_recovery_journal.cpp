/*
 * Reads and rewrites one JSON document of recovery entries in the device storage. The asynchronous
 * methods put a job on the storage's chain and wait for it. A job that changes entries loads the
 * whole text, has readEntries check it, edits the entries in memory and stores the whole text
 * again. That load-change-store has no lock of its own, so run outside the chain it could
 * overwrite another job's change. Jobs of one encounter check that it is still current around
 * their storage calls; clearJournal and pendingFor serve the whole device and make no such check.
 */
#include "app/ambient/ambient_recovery_journal.h"

#include "app/ambient/device_journal_storage.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "foundation/clock.h"
#include "foundation/digest.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"
#include "foundation/json_document.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

const QString kInvalid = QStringLiteral("AMBIENT_RECOVERY_INVALID");
const QString kFull = QStringLiteral("AMBIENT_RECOVERY_FULL");
const QString kExpired = QStringLiteral("AMBIENT_RECOVERY_EXPIRED");
const QString kChanged = QStringLiteral("AMBIENT_RECOVERY_CHANGED");

constexpr const char kEncounterRequired[] = "An accepted clinical encounter is required";
constexpr const char kRecordRequired[] = "A supported recovery record is required";

// readEntries refuses any other number and there is no migration here, so raising it makes
// journals already stored on devices read as invalid.
constexpr int kJournalVersion = 1;
// The reader's nesting bound for the whole journal. A record is nested three
// levels down (document, entries, entry), so it may use the rest and no
// more: a record the reader would refuse must never be stored, or the whole
// journal would become unreadable.
constexpr int kJournalDepth = 64;
constexpr int kRecordDepth = kJournalDepth - 3;
// The text limit counts characters; in UTF-8 one character takes at most
// three bytes (a four-byte sequence is two characters).
constexpr qsizetype kMaxJournalBytes = AmbientRecoveryJournal::kMaxJournalLength * 3;
// 30 days are 2,592,000,000 ms, more than a 32-bit int holds. The product stays 64-bit because its
// first factor, kMaxEntryAgeDays, is a qint64.
constexpr qint64 kMaxEntryAgeMs = AmbientRecoveryJournal::kMaxEntryAgeDays * 24 * 60 * 60 * 1000;

// Being noreturn lets a function such as storableRecord end in a refusal without a return value.
[[noreturn]] void refuse(int status, const QString &code)
{
    throw CanonicalWorkspaceException(status, code);
}

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// ^[a-f0-9]{64}:(capture|upload):[A-Za-z0-9_-]{1,100}$
bool isStoredKey(std::string_view key)
{
    // The length test must come first: a key of exactly 64 characters is refused there, before
    // key[64] is looked at.
    constexpr std::size_t kScopeLength = 64;
    if (key.size() < kScopeLength + 1 || !isLowerHex(textOf(key.substr(0, kScopeLength)), kScopeLength)
        || key[kScopeLength] != ':')
        return false;
    std::string_view rest = key.substr(kScopeLength + 1);
    // For "<64 hex digits>:upload:ab-1" the rest is "upload:ab-1", and only "ab-1" has to pass as
    // an identifier.
    for (const std::string_view kind : {std::string_view("capture:"), std::string_view("upload:")}) {
        if (rest.starts_with(kind))
            return isValidIdentifier(textOf(rest.substr(kind.size())));
    }
    return false;
}

// The owner an entry names, or none for an entry without a readable one
// (written before owners were recorded).
std::optional<std::string_view> ownerOfEntry(const Json &entry)
{
    const auto owner = entry.find("owner");
    if (owner == entry.end() || !owner->is_string())
        return std::nullopt;
    const std::string &text = owner->get_ref<const std::string &>();
    // A malformed owner counts as no owner at all. Such an entry is not dropped as an ended
    // sign-in's, and it makes pendingFor answer true.
    if (!isLowerHex(textOf(text), 64))
        return std::nullopt;
    // The view points into the entry's own string, so it must not be used once the entry is moved,
    // changed or destroyed.
    return std::string_view(text);
}

// An entry another sign-in wrote: nobody can reach it again.
bool isEndedSignIns(const Json &entry, std::string_view owner)
{
    // An entry without a readable owner gives false here, so making room in a full journal keeps
    // it.
    const std::optional<std::string_view> entryOwner = ownerOfEntry(entry);
    return entryOwner && *entryOwner != owner;
}

// Gives an invalid QDateTime for a missing or unparsable time. readEntries refuses such entries,
// so code working on its result can use the time unchecked.
QDateTime updatedAtOf(const Json &entry)
{
    const auto updatedAt = entry.find("updatedAt");
    if (updatedAt == entry.end() || !updatedAt->is_string())
        return {};
    return tryParseLenientDateTime(QString::fromStdString(updatedAt->get_ref<const std::string &>()))
        .value_or(QDateTime());
}

// The entry map of every encounter and identity; empty when nothing is stored.
Json readEntries(const std::optional<QString> &text)
{
    if (!text)
        return Json::object();
    if (text->size() > AmbientRecoveryJournal::kMaxJournalLength)
        refuse(422, kInvalid);
    Json document;
    try {
        document =
            parseJsonDocument(text->toUtf8(), {.maxBytes = kMaxJournalBytes, .maxDepth = kJournalDepth});
    } catch (const FormatException &) {
        refuse(422, kInvalid);
    }
    // find on a JSON value that is not an object gives end(), so a document of another shape is
    // refused here too.
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer()
        || version->get<qint64>() != kJournalVersion)
        refuse(422, kInvalid);
    const auto entries = document.find("entries");
    if (entries == document.end() || !entries->is_object()
        || qsizetype(entries->size()) > AmbientRecoveryJournal::kMaxEntries)
        refuse(422, kInvalid);
    // One bad entry refuses the whole journal, even for an encounter it does not belong to. In
    // return, later code may call at("value") and look up members without checking the shape
    // again.
    for (const auto &[key, entry] : entries->items()) {
        if (!isStoredKey(key) || !entry.is_object())
            refuse(422, kInvalid);
        const auto value = entry.find("value");
        if (value == entry.end() || !value->is_object() || !updatedAtOf(entry).isValid())
            refuse(422, kInvalid);
    }
    return std::move(*entries);
}

// The stored text of these entries.
QString encodeJournal(const Json &entries)
{
    Json document = Json::object();
    document["version"] = kJournalVersion;
    document["entries"] = entries;
    return QString::fromStdString(document.dump());
}

// Keeps the entries that someone can still reach.
Json withoutEndedSignIns(Json entries, std::string_view owner)
{
    // Kept entries are moved out of the source, which is this function's own copy. Callers hand
    // theirs over with std::move and take the result in its place.
    Json kept = Json::object();
    for (auto &[key, entry] : entries.items()) {
        if (!isEndedSignIns(entry, owner))
            kept[key] = std::move(entry);
    }
    return kept;
}

bool hasEndedSignIns(const Json &entries, std::string_view owner)
{
    for (const auto &entry : entries) {
        if (isEndedSignIns(entry, owner))
            return true;
    }
    return false;
}

// The record as it will be read back: encoded, measured and decoded again,
// so nothing is stored that the reader would refuse.
Json storableRecord(const Json &value)
{
    // The journal keeps objects only, because readEntries would refuse the whole document over a
    // single entry whose value is anything else.
    if (!value.is_object())
        refuse(422, kInvalid);
    std::string text;
    try {
        text = value.dump();
    } catch (const Json::exception &) {
        refuse(422, kInvalid); // text that is not UTF-8
    }
    // The limit is measured in QString characters, not bytes, just as for the whole journal.
    if (QString::fromStdString(text).size() > AmbientRecoveryJournal::kMaxRecordLength)
        refuse(422, kInvalid);
    // The byte bound is the text's own size, so it cannot be what refuses the record. The depth
    // bound can: 61 levels here plus the 3 around the record make the 64 that readEntries allows.
    try {
        return parseJsonDocument(QByteArrayView(text.data(), qsizetype(text.size())),
                                 {.maxBytes = qsizetype(text.size()), .maxDepth = kRecordDepth});
    } catch (const FormatException &) {
        refuse(422, kInvalid);
    }
}

// Only the JSON boolean true counts; a missing member, null or the text "true" gives false instead
// of an exception.
bool isTrue(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

bool isText(const Json &object, const char *key, const QString &expected)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string()
           && found->get_ref<const std::string &>() == expected.toStdString();
}

AmbientProtectedJournalStorage &deviceStorage()
{
    return DeviceJournalStorage::require();
}

} // namespace

namespace detail {

// Filled once by the constructor and shared as const from then on. Queued jobs hold their own
// shared_ptr to it, so they can finish after the journal object is gone.
struct AmbientJournalContext {
    // Not owned: the storage has to outlive the journals and the jobs still queued for them.
    AmbientProtectedJournalStorage *storage = nullptr;
    AmbientRecoveryJournal::StillCurrent stillCurrent;
    QString scope;
    std::string owner;
    std::string captureKey;    // this scope's capture record
    std::string receiptPrefix; // this scope's upload receipts

    // The answer can change while a job is suspended, so the jobs ask again after each storage
    // call, not just at the start.
    void requireCurrent() const
    {
        if (!stillCurrent())
            throw CanonicalWorkspaceSuperseded();
    }

    // Accepts just the key forms that isStoredKey accepts. A looser check here would let one write
    // make the whole journal unreadable.
    std::string recordKey(const QString &kind, const QString &recordId) const
    {
        if ((kind != u"capture" && kind != u"upload") || !isValidIdentifier(recordId))
            throw std::invalid_argument(kRecordRequired);
        return (scope + QLatin1Char(':') + kind + QLatin1Char(':') + recordId).toStdString();
    }
};

} // namespace detail

namespace {

using Context = std::shared_ptr<const detail::AmbientJournalContext>;

} // namespace

AmbientRecoveryJournal::AmbientRecoveryJournal(QString encounterId, StillCurrent stillCurrent,
                                               ClinicalWorkspaceBindingPtr binding, QString patientId)
{
    // An empty stillCurrent is refused as well, since requireCurrent calls it without a test.
    if (!binding || !binding->isClinical() || encounterId.isEmpty() || patientId.isEmpty() || !stillCurrent)
        throw std::invalid_argument(kEncounterRequired);
    // Encoding the parts as a JSON array keeps their borders: "ab","c" and "a","bc" give different
    // texts and so different hashes. Changing the label, the parts or their order gives a new
    // scope, and entries already stored can no longer be found.
    Json scopeText =
        Json::array({"ambient-recovery-v1", binding->userId().toStdString(), binding->key().toStdString(),
                     patientId.toStdString(), encounterId.toStdString()});
    auto context = std::make_shared<detail::AmbientJournalContext>();
    context->storage = &deviceStorage();
    context->stillCurrent = std::move(stillCurrent);
    context->scope = sha256Hex(QByteArray::fromStdString(scopeText.dump()));
    context->owner = ownerOf(*binding).toStdString();
    context->captureKey = context->scope.toStdString() + ":capture:active";
    context->receiptPrefix = context->scope.toStdString() + ":upload:";
    m_context = std::move(context);
}

AmbientRecoveryJournal::~AmbientRecoveryJournal() = default;

const QString &AmbientRecoveryJournal::scope() const
{
    return m_context->scope;
}

// Depends on the binding key alone, so all encounters of one sign-in share an owner while their
// scopes differ. The entry carries the hash, not the key itself.
QString AmbientRecoveryJournal::ownerOf(const ClinicalWorkspaceBinding &binding)
{
    const Json text = Json::array({"ambient-recovery-owner-v1", binding.key().toStdString()});
    return sha256Hex(QByteArray::fromStdString(text.dump()));
}

namespace {

// Context and key are taken by value because a coroutine keeps its parameters in its frame, where
// they survive the suspension at co_await.
QCoro::Task<std::optional<Json>> readEntry(Context context, std::string key)
{
    context->requireCurrent();
    const std::optional<QString> text = co_await context->storage->readText();
    const Json entries = readEntries(text);
    context->requireCurrent();
    const auto entry = entries.find(key);
    if (entry == entries.end())
        co_return std::nullopt;
    const QDateTime updatedAt = updatedAtOf(*entry);
    // An entry exactly 30 days old is still returned. A time in the future, as after the device
    // clock was set back, gives a negative age and passes.
    if (updatedAt.msecsTo(Clock::current().now()) > kMaxEntryAgeMs)
        refuse(422, kExpired);
    const std::optional<Json> value(entry->at("value"));
    co_return value;
}

QCoro::Task<> writeEntry(Context context, std::string key, Json value)
{
    context->requireCurrent();
    // Checked before the storage is read, so an unusable record fails without touching the
    // journal.
    Json record = storableRecord(value);
    const std::optional<QString> stored = co_await context->storage->readText();
    Json entries = readEntries(stored);
    context->requireCurrent();

    // Replacing an existing key does not raise the count, so it is allowed even at 128 entries.
    // For a new key with 128 stored, 5 of them from ended sign-ins, 123 remain and the new one
    // makes 124; with none to drop, the write is refused.
    if (qsizetype(entries.size()) >= AmbientRecoveryJournal::kMaxEntries && !entries.contains(key)) {
        entries = withoutEndedSignIns(std::move(entries), context->owner);
        if (qsizetype(entries.size()) >= AmbientRecoveryJournal::kMaxEntries)
            refuse(422, kFull);
    }
    // The entry is rebuilt whole, so each write restarts its 30 days and puts the current
    // sign-in's owner on it.
    Json entry = Json::object();
    entry["value"] = std::move(record);
    entry["updatedAt"] = formatInstantWithMillis(Clock::current().now()).toStdString();
    entry["owner"] = context->owner;
    entries[key] = std::move(entry);

    QString text = encodeJournal(entries);
    // The length can be exceeded although the count is fine. The new entry carries this owner, so
    // dropping the others cannot remove it.
    if (text.size() > AmbientRecoveryJournal::kMaxJournalLength && hasEndedSignIns(entries, context->owner)) {
        entries = withoutEndedSignIns(std::move(entries), context->owner);
        text = encodeJournal(entries);
    }
    // Refusing before writeText leaves the stored journal as it was, including the entries dropped
    // only in memory.
    if (text.size() > AmbientRecoveryJournal::kMaxJournalLength)
        refuse(422, kFull);
    co_await context->storage->writeText(std::move(text));
    // The text is already stored at this point: a caller that gets CanonicalWorkspaceSuperseded
    // from here must not conclude that nothing was written.
    context->requireCurrent();
}

QCoro::Task<> acknowledgeEntries(Context context, QString operationId, QString recordingId)
{
    context->requireCurrent();
    const std::optional<QString> stored = co_await context->storage->readText();
    Json entries = readEntries(stored);
    context->requireCurrent();

    const std::string &captureKey = context->captureKey;
    const auto capture = entries.find(captureKey);
    if (capture == entries.end())
        co_return;
    // A reference into entries, so it has to be compared before the loop below moves the entries
    // away. A draft lacking either id counts as changed too.
    const Json &draft = capture->at("value");
    if (!isText(draft, "operationId", operationId) || !isText(draft, "recordingId", recordingId))
        refuse(409, kChanged);

    const std::string &receiptPrefix = context->receiptPrefix;
    Json remaining = Json::object();
    for (auto &[key, entry] : entries.items()) {
        const Json &value = entry.at("value");
        // Receipts of this encounter that are unfinished or name another recording stay, so their
        // uploads can still be resumed.
        const bool finishedReceipt = key.starts_with(receiptPrefix) && isTrue(value, "uploaded")
                                     && isText(value, "recordingId", recordingId);
        if (key != captureKey && !finishedReceipt)
            remaining[key] = std::move(entry);
    }
    QString text = encodeJournal(remaining);
    co_await context->storage->writeText(std::move(text));
    context->requireCurrent();
}

QCoro::Task<> discardEntries(Context context)
{
    context->requireCurrent();
    const std::optional<QString> stored = co_await context->storage->readText();
    Json entries = readEntries(stored);
    context->requireCurrent();

    Json remaining = Json::object();
    for (auto &[key, entry] : entries.items()) {
        if (key != context->captureKey && !key.starts_with(context->receiptPrefix))
            remaining[key] = std::move(entry);
    }
    // Moving an entry's content out leaves its key in place, so entries still has its original
    // size. With 5 entries, one capture and two receipts among them, remaining has 2 and the
    // journal is rewritten; equal sizes mean nothing matched.
    if (remaining.size() == entries.size())
        co_return;
    QString text = encodeJournal(remaining);
    co_await context->storage->writeText(std::move(text));
    context->requireCurrent();
}

// Does not read the journal first, so it also removes one that readEntries would refuse.
QCoro::Task<> clearJournal(AmbientProtectedJournalStorage *storage)
{
    co_await storage->clear();
}

QCoro::Task<bool> pendingFor(AmbientProtectedJournalStorage *storage, std::optional<std::string> owner)
{
    // Stays outside the try block, so a failure of the storage reaches the caller instead of being
    // reported as pending.
    const std::optional<QString> stored = co_await storage->readText();
    Json entries;
    try {
        entries = readEntries(stored);
    } catch (const CanonicalWorkspaceException &) {
        co_return true;
    }
    for (const auto &entry : entries) {
        const std::optional<std::string_view> entryOwner = ownerOfEntry(entry);
        // Without an owner, only entries that name none count. Age is not looked at: an entry too
        // old for read still counts as pending.
        if (!entryOwner || (owner && *entryOwner == *owner))
            co_return true;
    }
    co_return false;
}

} // namespace

QCoro::Task<std::optional<nlohmann::ordered_json>> AmbientRecoveryJournal::read(QString kind,
                                                                                QString recordId) const
{
    // Copied before the first suspension, because the journal object may be destroyed while the
    // job waits in the queue.
    const Context context = m_context;
    std::string key = context->recordKey(kind, recordId);
    // The lambda is an ordinary function that calls a coroutine and passes it copies. Were it a
    // coroutine itself, its captures would live in the lambda object and could be gone when it
    // resumes.
    auto job = [context, key] { return readEntry(context, key); };
    auto queued = context->storage->chain().enqueue(std::move(job));
    std::optional<Json> value = co_await std::move(queued);
    co_return value;
}

QCoro::Task<> AmbientRecoveryJournal::write(QString kind, QString recordId,
                                            nlohmann::ordered_json value) const
{
    const Context context = m_context;
    std::string key = context->recordKey(kind, recordId);
    auto job = [context, key, value] { return writeEntry(context, key, value); };
    auto queued = context->storage->chain().enqueue(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<> AmbientRecoveryJournal::acknowledgeSubmitted(QString operationId, QString recordingId) const
{
    const Context context = m_context;
    auto job = [context, operationId, recordingId] {
        return acknowledgeEntries(context, operationId, recordingId);
    };
    auto queued = context->storage->chain().enqueue(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<> AmbientRecoveryJournal::discardCapture() const
{
    const Context context = m_context;
    auto job = [context] { return discardEntries(context); };
    auto queued = context->storage->chain().enqueue(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<> AmbientRecoveryJournal::clearAll()
{
    AmbientProtectedJournalStorage *storage = &deviceStorage();
    auto job = [storage] { return clearJournal(storage); };
    auto queued = storage->chain().enqueue(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<bool> AmbientRecoveryJournal::hasPending(const ClinicalWorkspaceBinding *signedIn)
{
    AmbientProtectedJournalStorage *storage = &deviceStorage();
    std::optional<std::string> owner;
    // The binding is read before anything suspends and the job carries only the hash, so signedIn
    // need not outlive the wait in the queue.
    if (signedIn != nullptr)
        owner = ownerOf(*signedIn).toStdString();
    auto job = [storage, owner] { return pendingFor(storage, owner); };
    auto queued = storage->chain().enqueue(std::move(job));
    const bool pending = co_await std::move(queued);
    co_return pending;
}

} // namespace np
