#pragma once

#include <QString>

#include <memory>

namespace np {

class ClinicalWorkspaceBinding;
// The published binding, or null. Two bindings are related only through the
// comparisons below; pointer identity tells whether a new one was published.
using ClinicalWorkspaceBindingPtr = std::shared_ptr<const ClinicalWorkspaceBinding>;

// The identity clinical work belongs to, published by the identity registry whenever
// the identity or the tokens change. Only the registry creates one.
class ClinicalWorkspaceBinding {
public:
    qint64 generation() const { return m_generation; }
    const QString &userId() const { return m_userId; }
    const QString &sessionId() const { return m_sessionId; }
    const QString &persona() const { return m_persona; }
    int personaVersion() const { return m_personaVersion; }
    // "<len>:<userId>:<len>:<sessionId>:<len>:<persona>:<version>", lengths
    // in UTF-16 code units, so no choice of values can forge another key.
    const QString &key() const { return m_key; }

    bool isBound() const;
    bool isClinical() const;
    bool sameIdentityContext(const ClinicalWorkspaceBinding *other) const;
    bool sameOwner(const ClinicalWorkspaceBinding *other) const;
    bool matches(const ClinicalWorkspaceBinding *other) const;
    bool matchesIdentityContext(const ClinicalWorkspaceBinding *other) const;
    // The type name only.
    QString toString() const;

private:
    friend class IdentityRegistry;
    ClinicalWorkspaceBinding(qint64 generation, QString userId, QString sessionId, QString persona,
                             int personaVersion);

    qint64 m_generation;
    QString m_userId;
    QString m_sessionId;
    QString m_persona;
    int m_personaVersion;
    QString m_key;
};

} // namespace np
