#pragma once

#include <QString>

#include <optional>

namespace np {

// Who was signed in when a piece of work began. Work captures one before its
// first wait and, after every wait, drops its result unless the capture still
// matches: a sign-out, another user, another session or persona may have
// come in between.
class AuthIdentityBinding {
public:
    AuthIdentityBinding(qint64 generation, std::optional<QString> userId, std::optional<QString> sessionId,
                        std::optional<QString> persona, std::optional<int> personaVersion);

    qint64 generation() const { return m_generation; }
    const std::optional<QString> &userId() const { return m_userId; }
    const std::optional<QString> &sessionId() const { return m_sessionId; }
    const std::optional<QString> &persona() const { return m_persona; }
    const std::optional<int> &personaVersion() const { return m_personaVersion; }

    // Same user, session, persona and persona version (none equals none).
    bool sameOwner(const AuthIdentityBinding &other) const;
    // sameOwner and the same generation.
    bool matches(const AuthIdentityBinding &other) const;
    // The type name only: the fields identify a person.
    QString toString() const;

private:
    qint64 m_generation;
    std::optional<QString> m_userId;
    std::optional<QString> m_sessionId;
    std::optional<QString> m_persona;
    std::optional<int> m_personaVersion;
};

} // namespace np
