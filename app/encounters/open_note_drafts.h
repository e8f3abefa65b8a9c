#pragma once

#include "app/encounters/note.h"
#include "foundation/future_notifier.h"
#include "foundation/provider.h"

#include <QList>
#include <QString>

#include <optional>

namespace np {

// One of the signed-in clinician's draft notes, with its patient's name
// once that could be read.
struct OpenNoteDraft {
    Note note;
    std::optional<QString> patientName{};
};

using OpenNoteDraftsNotifier = FutureNotifier<QList<OpenNoteDraft>>;

// The signed-in clinician's drafts in the server's order, without names;
// empty, with nothing sent, while nobody is signed in. It loads again when
// the signed-in state changes; whoever changes drafts invalidates it.
extern const Provider<OpenNoteDraftsNotifier> openNoteDraftSummariesProvider;

// The same drafts with their patients' names, each patient read once, one
// after another; a patient that cannot be read leaves its drafts without a name.
extern const Provider<OpenNoteDraftsNotifier> openNoteDraftsProvider;

} // namespace np
