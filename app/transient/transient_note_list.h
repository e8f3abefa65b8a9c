#pragma once

#include "app/transient/transient_note_summary.h"
#include "foundation/future_notifier.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

namespace np {

class ProviderContainer;

// The signed-in clinician's transient notes: loading, the list, or why it
// could not be read.
class TransientNoteListNotifier : public FutureNotifier<QList<TransientNoteSummary>> {
public:
    using FutureNotifier::FutureNotifier;

    // Reads the list again and waits for it. Never raises: a failure becomes
    // the failed state; a refused authorisation empties the list (the session
    // guard has ended the session by then).
    QCoro::Task<void> refresh();
};

// Reads the list once: GET "/api/v2/transient-notes" of the first hundred
// notes that have not expired.
QCoro::Task<QList<TransientNoteSummary>> fetchTransientNotes(ProviderContainer &container);

// Made when first watched and released when nothing watches it; loaded again
// whenever someone else signs in or out.
extern const Provider<TransientNoteListNotifier> transientNoteListProvider;

} // namespace np
