/*
 * Holds one identity's token values for one store in memory. lookup() and remember() both pass
 * through applies(), which empties the map and rebinds it when the store or a generation number
 * differs from the recorded one. m_version moves on with each drop() and forget(), so a slow
 * reader can tell that its result is outdated.
 */
#include "app/auth/token_session_cache.h"

#include "app/identity/identity_registry.h"

namespace np {

TokenSessionCache::TokenSessionCache(std::shared_ptr<IdentityRegistry> identity)
    : m_identity(std::move(identity))
{
    // The registry is the context object, so Qt does not cut this connection when the cache dies;
    // the destructor must, because the lambda holds this.
    m_invalidations = QObject::connect(m_identity.get(), &IdentityRegistry::localAuthInvalidation,
                                       m_identity.get(), [this] { drop(); });
}

TokenSessionCache::~TokenSessionCache()
{
    QObject::disconnect(m_invalidations);
}

void TokenSessionCache::setEnabled(bool enabled)
{
    m_enabled = enabled;
    drop();
}

void TokenSessionCache::drop()
{
    m_values.clear();
    m_store = nullptr;
    m_tokenGeneration = -1;
    m_identityGeneration = -1;
    ++m_version;
}

// Whether values may be kept for this store now; rebinds the copy to the
// current identity and store when they changed.
bool TokenSessionCache::applies(const SecureKeyValueStore &store)
{
    if (!m_enabled || !m_identity->isAuthenticated())
        return false;
    const qint64 tokens = m_identity->tokenGeneration();
    const qint64 identity = m_identity->identityGeneration();
    if (m_store != &store || m_tokenGeneration != tokens || m_identityGeneration != identity) {
        // Must come before the three assignments, which it would reset. It also advances
        // m_version, so a version taken before a rebinding lookup no longer matches.
        drop();
        m_store = &store;
        m_tokenGeneration = tokens;
        m_identityGeneration = identity;
    }
    return true;
}

std::optional<std::optional<QString>> TokenSessionCache::lookup(const SecureKeyValueStore &store,
                                                                const QString &key)
{
    if (!applies(store))
        return std::nullopt;
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    // A kept absence fills the outer optional; std::nullopt here would mean that nothing is kept.
    if (!it->second)
        return std::optional<QString>();
    return std::optional<QString>(it->second->reveal());
}

void TokenSessionCache::remember(const SecureKeyValueStore &store, const QString &key,
                                 const std::optional<QString> &value)
{
    if (applies(store))
        m_values[key] = value;
}

void TokenSessionCache::forget(const QString &key)
{
    m_values.erase(key);
    ++m_version;
}

} // namespace np
