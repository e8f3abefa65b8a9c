#pragma once

#include "app/dictation/dictation_transcript_event.h"
#include "app/transient/transient_identity_cue.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace np {

// One speaker turn after scrubbing: the trimmed text with its markers, the
// categories found (sorted, distinct) and one provenance record per marker.
struct TransientSafeHarborResult {
    QString text;
    QStringList categories;
    QList<TransientRedactionProvenance> redactions;

    bool operator==(const TransientSafeHarborResult &) const = default;
};

// De-identifies one speaker turn on the device before it may leave it: the
// recogniser's PHI spans and the sixteen Safe Harbor detectors each replace
// what they cover by "[REDACTED_<CATEGORY>]", and an explicit identity
// statement ("my name is", "Patient name:", "Dr. Smith") must be followed by
// a name marker or the turn is refused. The identity context carries a cue
// that ends one turn into the next.
//
// Stateless: the patterns are compiled once, on first use, and shared, so one
// instance may serve everything. Refusals are FormatExceptions.
class TransientSafeHarborScrubber {
public:
    TransientSafeHarborResult scrub(const QList<DictationPhiSpan> &spans, const QString &identityContext,
                                    const QString &text) const;

    // The context to carry after a turn whose scrubbed text is given: a bare
    // title, a label waiting for its name, a lone possessive, or empty.
    QString nextIdentityContext(const QString &identityContext, const QString &scrubbedText) const;

    // The identity cue key the server echoes for a context ("none" when empty).
    QString identityCueForContext(const QString &identityContext) const;

    // True while the context still waits for a name.
    bool hasIncompleteIdentity(const QString &identityContext) const;
};

} // namespace np
