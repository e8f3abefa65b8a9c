#pragma once

#include "app/ambient/ambient_protected_journal_storage.h"
#include "foundation/installed.h"
#include "foundation/provider.h"

#include <QString>

namespace np {

class SecureKeyValueStore;

// The journal storage of this device: one entry of the credential store.
// The process has exactly one, created by the shell and installed so that
// every recovery journal shares it (and with it the one chain of journal
// operations); a test installs its own.
class DeviceJournalStorage final : public AmbientProtectedJournalStorage,
                                   public Installed<DeviceJournalStorage> {
public:
    static const QString storageKey; // "ambient_protected_recovery_journal_v1"

    // The store outlives this object.
    explicit DeviceJournalStorage(SecureKeyValueStore &store);
    ~DeviceJournalStorage() override;

    QCoro::Task<std::optional<QString>> readText() override;
    QCoro::Task<> writeText(QString text) override;
    QCoro::Task<> clear() override;

private:
    SecureKeyValueStore *m_store;
};

// The device's journal storage over the platform's credential store.
extern const Provider<DeviceJournalStorage> deviceJournalStorageProvider;

} // namespace np
