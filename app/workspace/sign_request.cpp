/*
 * Turns a reviewed draft into the fixed JSON body of a signature and later judges whether the
 * server's signed answer belongs to it. The constructor copies the reviewed note, revision,
 * fingerprint and version out of the workspace, so matchesSigned compares against what was
 * reviewed even if the workspace has since moved on.
 */
#include "app/workspace/sign_request.h"

#include "app/workspace/draft_workspace.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace np {

CanonicalSignRequest::CanonicalSignRequest(const std::optional<CanonicalAddendum> &addendum,
                                           const CanonicalDraftWorkspace &workspace,
                                           qint64 signaturePreferenceVersion)
    : m_noteId(workspace.noteId())
    , m_revisionId(workspace.revisionId())
    , m_contentFingerprint(workspace.contentFingerprint())
    , m_noteVersion(workspace.noteVersion())
    , m_signaturePreferenceVersion(signaturePreferenceVersion)
    , m_addendum(addendum ? addendum : workspace.addendum())
{
    nlohmann::ordered_json body = {
        {"signaturePreferenceVersion", signaturePreferenceVersion},
        {"canonicalReview",
         {{"noteVersion", m_noteVersion},
          {"revisionId", m_revisionId.toStdString()},
          {"contentFingerprint", m_contentFingerprint.toStdString()}}},
        {"attestations", {{"noteAccurate", true}}},
        {"applyChartUpdates", false},
    };
    // toJson runs before the checks below, so an addendum it refuses is reported ahead of an
    // incomplete draft.
    if (m_addendum)
        body["revision"] = m_addendum->toJson();

    if (signaturePreferenceVersion < 0 || !workspace.isEditable() || !workspace.completeForSignOff()
        || workspace.importReview())
        throw std::invalid_argument("A complete saved draft must be reviewed before signing");
    const std::optional<CanonicalAddendum> &saved = workspace.addendum();
    // With a saved target A, an addendum for B is refused; with none saved, only the note itself
    // is refused as a target.
    if (m_addendum
        && (m_addendum->targetNoteId() == m_noteId
            || (saved && saved->targetNoteId() != m_addendum->targetNoteId())))
        throw std::invalid_argument("Preserve the saved addendum target");
    m_body = QByteArray::fromStdString(body.dump());
}

bool CanonicalSignRequest::matchesSigned(const CanonicalDraftWorkspace &signedWorkspace) const
{
    if (!signedWorkspace.isSigned())
        return false;
    if (signedWorkspace.noteId() != m_noteId || signedWorkspace.revisionId() != m_revisionId
        || signedWorkspace.contentFingerprint() != m_contentFingerprint)
        return false;
    // Without an addendum in the request, the answer must not carry one either.
    if (m_addendum ? !m_addendum->matches(signedWorkspace.addendum())
                   : signedWorkspace.addendum().has_value())
        return false;
    // Signing must raise the version: reviewed at 7, an answer at 7 is refused and one at 8
    // accepted.
    return signedWorkspace.noteVersion() > m_noteVersion;
}

QString CanonicalSignRequest::toString() const
{
    return u"CanonicalSignRequest"_s;
}

} // namespace np
