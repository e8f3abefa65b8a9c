#pragma once

#include "app/workspace/canonical_draft_workspace.h"

#include <QVariant>

#include <QCoro/QCoroTask>

namespace np {

// What the draft workspace screen asks of the page that hosts it: the page
// owns the visit (the sign-off, the preview, the value the page pops with),
// the screen only edits. The host is a QObject that also derives from this;
// the screen finds it with dynamic_cast.
class DraftWorkspaceHost {
public:
    virtual ~DraftWorkspaceHost() = default;
    // "Review & sign": runs once the screen has flushed the draft.
    virtual QCoro::Task<void> reviewAndSign(CanonicalDraftWorkspace reviewed) = 0;
    // The value the page pops with when the clinician leaves.
    virtual QVariant leaveResult() = 0;
    // The pending-signature banner's button.
    virtual void resumePendingSignature() = 0;
    // Whether the exports card shows (no preview exists yet: the route answers false for now).
    virtual bool offersPreview() const { return false; }
    virtual void preview(const CanonicalDraftWorkspace &document) { Q_UNUSED(document); }
};

} // namespace np
