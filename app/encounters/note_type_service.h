#pragma once

#include "app/encounters/note_type.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace np {

class ProviderContainer;

// The note-type catalogue and an encounter's note-type selection and lock.
// The requests name the encounter and carry the token, so each goes out on a
// pinned client of its own with a 15-second time-out; encounter ids must be
// identifiers before anything is sent. The token is the caller's: run these
// inside the session guard.
class NoteTypeService {
public:
    NoteTypeService() = delete;

    static QCoro::Task<QList<NoteType>> getNoteTypes(QString token);
    // None while the encounter has no selection yet.
    static QCoro::Task<std::optional<NoteTypeSelection>> getNoteTypeSelection(QString token,
                                                                              QString encounterId);
    // Locks the type for the encounter; the selection returned says whether it is locked.
    static QCoro::Task<NoteTypeSelection> selectNoteType(QString token, QString encounterId,
                                                         QString noteTypeKey, QString gatingMatrixVersion);
};

// The same calls with the token of the signed-in session.
QCoro::Task<QList<NoteType>> getNoteTypes(ProviderContainer &container);
QCoro::Task<std::optional<NoteTypeSelection>> getNoteTypeSelection(ProviderContainer &container,
                                                                   QString encounterId);
QCoro::Task<NoteTypeSelection> selectNoteType(ProviderContainer &container, QString encounterId,
                                              QString noteTypeKey, QString gatingMatrixVersion);

} // namespace np
