/*
 * Fires the request's shared completion on the first cancel, skipping repeats.
 */
#include "app/workspace/canonical_export_cancellation.h"

namespace np {

void CanonicalExportCancellation::cancel()
{
    if (!m_completer.isComplete())
        m_completer.complete();
}

} // namespace np
