/*
 * Default batch operations that await each entry before starting the next, so a failure leaves the
 * later ones untouched.
 */
#include "platform/secure_key_value_store.h"

namespace np {

SecureKeyValueStore::~SecureKeyValueStore() = default;

QCoro::Task<std::vector<std::optional<QString>>> SecureKeyValueStore::readMany(QStringList keys)
{
    std::vector<std::optional<QString>> values;
    values.reserve(static_cast<std::size_t>(keys.size()));
    // An absent entry adds an empty optional, keeping positions aligned.
    for (const QString &key : keys)
        values.push_back(co_await read(key));
    co_return values;
}

QCoro::Task<> SecureKeyValueStore::removeMany(QStringList keys)
{
    for (const QString &key : keys)
        co_await remove(key);
}

} // namespace np
