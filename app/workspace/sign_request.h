#pragma once

#include "app/workspace/addendum.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace np {

class CanonicalDraftWorkspace;

// The body of one signature of a reviewed draft revision, built once so that
// every attempt sends the very same request.
class CanonicalSignRequest {
public:
    // The addendum signed is `addendum`, or else the workspace's saved one.
    // Throws std::invalid_argument, in this order: "Review the addendum
    // summary" (an addendum without a summary), "A complete saved draft must
    // be reviewed before signing" (a negative preference version, a note that
    // is not editable or not complete for sign-off, passages still to place),
    // "Preserve the saved addendum target" (an addendum of the note itself,
    // or one that moves the saved target elsewhere).
    CanonicalSignRequest(const std::optional<CanonicalAddendum> &addendum,
                         const CanonicalDraftWorkspace &workspace, qint64 signaturePreferenceVersion);

    const QByteArray &body() const { return m_body; } // compact JSON, UTF-8
    const QString &noteId() const { return m_noteId; }
    const QString &revisionId() const { return m_revisionId; }
    const QString &contentFingerprint() const { return m_contentFingerprint; }
    qint64 noteVersion() const { return m_noteVersion; }
    qint64 signaturePreferenceVersion() const { return m_signaturePreferenceVersion; }
    const std::optional<CanonicalAddendum> &addendum() const { return m_addendum; }

    // The signed answer is this request's note: signed ("final" or
    // "amended"), the reviewed revision and content, the same addendum (or
    // none on both sides), and a note version above the reviewed one.
    bool matchesSigned(const CanonicalDraftWorkspace &signedWorkspace) const;

    QString toString() const;

private:
    QByteArray m_body;
    QString m_noteId;
    QString m_revisionId;
    QString m_contentFingerprint;
    qint64 m_noteVersion = 0;
    qint64 m_signaturePreferenceVersion = 0;
    std::optional<CanonicalAddendum> m_addendum;
};

} // namespace np
