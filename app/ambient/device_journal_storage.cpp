/*
 * Keeps the journal text under one fixed key of the secure store, handing each read, write and
 * removal straight to the store's own task. Nothing is cached here, so a read reflects what the
 * store holds.
 */
#include "app/ambient/device_journal_storage.h"

#include "app/net/platform_services_provider.h"
#include "platform/platform_services.h"
#include "platform/secure_key_value_store.h"

#include <stdexcept>
#include <utility>

namespace np {

const QString DeviceJournalStorage::storageKey = QStringLiteral("ambient_protected_recovery_journal_v1");

DeviceJournalStorage::DeviceJournalStorage(SecureKeyValueStore &store)
    : m_store(&store)
{
}

DeviceJournalStorage::~DeviceJournalStorage() = default;

QCoro::Task<std::optional<QString>> DeviceJournalStorage::readText()
{
    return m_store->read(storageKey);
}

QCoro::Task<> DeviceJournalStorage::writeText(QString text)
{
    return m_store->write(storageKey, std::move(text));
}

QCoro::Task<> DeviceJournalStorage::clear()
{
    return m_store->remove(storageKey);
}

const Provider<DeviceJournalStorage> deviceJournalStorageProvider([](Ref &ref) {
    const std::shared_ptr<PlatformServices> services = ref.read(platformServicesProvider);
    // Checked before the dereference below. The new object keeps a bare pointer, so holding it
    // does not keep the store alive.
    if (!services->secureStore)
        throw std::logic_error("the platform services have no secure store");
    return std::make_shared<DeviceJournalStorage>(*services->secureStore);
});

} // namespace np
