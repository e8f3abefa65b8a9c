#pragma once

#include "app/ambient/pending_upload_entry.h"
#include "app/net/safe_display_exception.h"
#include "foundation/future_notifier.h"
#include "foundation/installed.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace np {

class PreferenceStore;
class ProviderContainer;
class SecureKeyValueStore;
class SerialQueue;

// The stored pending upload list is not a JSON array. It is never read as
// empty and never overwritten: it stays until the clinician discards it.
class PendingUploadQueueDamaged : public std::runtime_error, public SafeDisplayException {
public:
    PendingUploadQueueDamaged();
    QString safeDisplayMessage() const override;
};

// The pending upload list of the device, in the secure store: the uploads an
// earlier version of the application could not finish. Nothing adds to it;
// entries leave when the clinician's dashboard removes them or 30 days after
// their last update. A list moved once from the plain preference store is
// merged into it.
//
// Every operation runs on one serial chain, so overlapping changes never
// lose each other. Elements that cannot be read as entries are kept as they
// are on every write, and (like a damaged list) count as pending until
// discardUnreadable drops them.
//
// One per process: the shell creates it over the platform's stores and
// installs it behind the static names of PendingUploadQueue; a test installs
// its own.
class PendingUploadQueueStore : public Installed<PendingUploadQueueStore> {
public:
    static constexpr int maxAgeDays = 30;

    // The stores are not owned; they outlive every operation.
    PendingUploadQueueStore(SecureKeyValueStore &secureStore, PreferenceStore &preferences);
    ~PendingUploadQueueStore();
    PendingUploadQueueStore(const PendingUploadQueueStore &) = delete;
    PendingUploadQueueStore &operator=(const PendingUploadQueueStore &) = delete;

    // The one-time move of the legacy list, until it has once succeeded.
    QCoro::Task<void> initialize();
    // The entries that can be read, after the move and the expiry.
    // PendingUploadQueueDamaged for a damaged list.
    QCoro::Task<QList<PendingUploadEntry>> getEntries();
    QCoro::Task<void> evictExpiredEntries();
    // One more failed retry of the first entry with this path; nothing is
    // written when there is none.
    QCoro::Task<void> incrementRetry(QString filePath, std::optional<QString> lastError = std::nullopt,
                                     std::optional<QString> referenceId = std::nullopt);
    // Drops every entry with this path.
    QCoro::Task<void> remove(QString filePath);

    // Whether anything is pending for an account switch: an entry, an
    // unreadable element, or a damaged list.
    QCoro::Task<bool> hasPending();
    // How many stored elements cannot be read as entries.
    QCoro::Task<int> unreadableCount();
    // The clinician's discard of what cannot be read: the unreadable elements,
    // or the whole list when it is damaged. Readable entries stay.
    QCoro::Task<void> discardUnreadable();

private:
    struct State;
    std::shared_ptr<State> d;
    std::unique_ptr<SerialQueue> m_chain;
};

// The static names the application uses, speaking for the installed store
// (asking with none installed is a programming error).
class PendingUploadQueue {
public:
    PendingUploadQueue() = delete;

    static QCoro::Task<void> initialize();
    static QCoro::Task<QList<PendingUploadEntry>> getEntries();
    static QCoro::Task<void> evictExpiredEntries();
    static QCoro::Task<void> incrementRetry(QString filePath, std::optional<QString> lastError = std::nullopt,
                                            std::optional<QString> referenceId = std::nullopt);
    static QCoro::Task<void> remove(QString filePath);
    static QCoro::Task<bool> hasPending();
    static QCoro::Task<int> unreadableCount();
    static QCoro::Task<void> discardUnreadable();
};

// The application's store, over the platform's secure and preference stores.
extern const Provider<PendingUploadQueueStore> pendingUploadQueueStoreProvider;

using PendingUploadsNotifier = FutureNotifier<QList<PendingUploadEntry>>;

// The list for the dashboard; each evaluation expires old entries first.
extern const Provider<PendingUploadsNotifier> pendingUploadsProvider;
// The next read of the list evaluates it again.
void refreshPendingUploads(ProviderContainer &container);

} // namespace np
