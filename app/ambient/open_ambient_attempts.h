#pragma once

#include "app/ambient/ambient_note_operation.h"
#include "app/encounters/encounter.h"
#include "app/encounters/encounter_service.h"
#include "foundation/future_notifier.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace np {

// How far the list of open attempts can be trusted.
//   complete: every open encounter was examined fully;
//   limited: attempts may be missing (more open encounters than the first
//     page, or an encounter that could not be examined fully);
//   unavailable: nothing could be determined and the list is empty.
enum class OpenAmbientAttemptsCompleteness { complete, limited, unavailable };
QString toString(OpenAmbientAttemptsCompleteness completeness);

// An ambient encounter still unfinished: its operation while the server works
// on it or needs attention, or none when only a recording on this device was
// never acknowledged by the server.
struct OpenAmbientAttempt {
    Encounter encounter;
    std::optional<AmbientNoteOperation> operation{};
};

// The open attempts of the signed-in clinician, newest encounter first.
struct OpenAmbientAttemptsSnapshot {
    QList<OpenAmbientAttempt> attempts{};
    OpenAmbientAttemptsCompleteness completeness = OpenAmbientAttemptsCompleteness::unavailable;

    static OpenAmbientAttemptsSnapshot unavailable() { return {}; }
};

// What examining one encounter found; `complete` is false when one of its
// two readers failed (the other reader's answer is still here).
struct AmbientAttemptProbeResult {
    bool complete = true;
    bool localCapturePending = false;
    std::optional<AmbientNoteOperation> operation{};
};

// The steps of the list, each a provider of its own so that any one of them
// can be replaced.
// The first page (at most 24) of the clinician's open encounters, and whether
// more exist, for the signed-in session (a refused token is refreshed once).
using OpenEncounterPageLoader = std::function<QCoro::Task<OpenEncounters>()>;
// The encounter's current operation on the server, or none.
using AmbientAttemptOperationReader =
    std::function<QCoro::Task<std::optional<AmbientNoteOperation>>(Encounter encounter)>;
// Whether this device's recovery journal keeps a capture entry for the encounter.
using AmbientAttemptCaptureReader = std::function<QCoro::Task<bool>(Encounter encounter)>;
// Both readers for one encounter, in parallel; never throws.
using AmbientAttemptProbe = std::function<QCoro::Task<AmbientAttemptProbeResult>(Encounter encounter)>;

extern const Provider<OpenEncounterPageLoader> openEncounterPageLoaderProvider;
extern const Provider<AmbientAttemptOperationReader> ambientAttemptOperationReaderProvider;
extern const Provider<AmbientAttemptCaptureReader> ambientAttemptCaptureReaderProvider;
extern const Provider<AmbientAttemptProbe> ambientAttemptProbeProvider;

using OpenAmbientAttemptsNotifier = FutureNotifier<OpenAmbientAttemptsSnapshot>;

// The signed-in clinician's open attempts. It never fails: whatever cannot be
// read lowers the completeness instead. It loads again when the signed-in
// state changes; whoever starts, finishes or deletes ambient work invalidates it.
extern const Provider<OpenAmbientAttemptsNotifier> openAmbientAttemptsProvider;

} // namespace np
