#pragma once

#include "app/workspace/draft_workspace.h"
#include "app/workspace/exchange_artifact.h"
#include "app/workspace/export_snapshot.h"

#include <QVariant>

#include <QCoro/QCoroTask>

#include <optional>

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
    // Whether the exports card shows, and whether a signed note's exchange
    // panel may open exchange documents.
    virtual bool offersPreview() const { return false; }
    virtual bool offersExchangePreview() const { return false; }
    // Opens the preview dialog of the document (format preview, no artifact)
    // or of one of its exchange documents; completes when the dialog closed.
    virtual QCoro::Task<void> preview(CanonicalDraftWorkspace document,
                                      CanonicalExportFormat format = CanonicalExportFormat::preview,
                                      std::optional<CanonicalExchangeArtifact> artifact = std::nullopt)
    {
        Q_UNUSED(document);
        Q_UNUSED(format);
        Q_UNUSED(artifact);
        co_return;
    }
};

} // namespace np
