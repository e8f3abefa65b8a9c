#pragma once

#include "foundation/secret_text.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;
class SecureKeyValueStore;

// The signed-in session's values as last read or written, shared by every
// token storage of the application: reading the credential store is a round
// trip to another process, and a guarded backend call would otherwise pay
// several of them.
//
// The copy belongs to one signed-in identity in one store: it is used only
// while somebody is signed in in memory with the tokens it was filled under,
// and dropped on every identity change, every failure of the credential
// store, and whenever another store is used. Writes and removals go through
// it, so it never disagrees with what this process stored. Values are kept
// as they were read (absent ones too), in wiped memory, and never logged;
// dropping them wipes them.
//
// It cannot see changes made to the credential store around the token
// storage, so the application turns it on at start-up, and code that writes
// the store directly (tests do) leaves it off or drops it. Off until enabled.
class TokenSessionCache {
public:
    explicit TokenSessionCache(std::shared_ptr<IdentityRegistry> identity);
    ~TokenSessionCache();
    TokenSessionCache(const TokenSessionCache &) = delete;
    TokenSessionCache &operator=(const TokenSessionCache &) = delete;

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void drop();

    // The value kept for `key` in `store` now: none when nothing is kept;
    // a kept absence is an empty inner optional.
    std::optional<std::optional<QString>> lookup(const SecureKeyValueStore &store, const QString &key);
    void remember(const SecureKeyValueStore &store, const QString &key, const std::optional<QString> &value);
    // Until the store has answered a write or removal, nobody may keep what
    // it held before.
    void forget(const QString &key);
    // Advanced by every change and drop; a read that began before one never
    // stores what it found.
    quint64 version() const { return m_version; }

private:
    bool applies(const SecureKeyValueStore &store);

    std::shared_ptr<IdentityRegistry> m_identity;
    QMetaObject::Connection m_invalidations;
    bool m_enabled = false;
    const SecureKeyValueStore *m_store = nullptr;
    qint64 m_tokenGeneration = -1; // the in-memory tokens the values belong to
    qint64 m_identityGeneration = -1;
    std::map<QString, std::optional<SecretText>> m_values;
    quint64 m_version = 0;
};

} // namespace np
