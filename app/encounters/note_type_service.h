#pragma once

#include "app/encounters/note_type.h"
#include "app/session/authorized_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace np {

class ProviderContainer;

// The note-type catalogue and an encounter's note-type selection and lock,
// on the session's authorised client, each with a 15-second time-out;
// encounter ids must be identifiers before anything is sent. A copy of the
// service may be a temporary: every call takes what it needs before its
// first wait.
class NoteTypeService {
public:
    // `retry` names what a refused token earns: the guard's one refresh and
    // second attempt, or (`Retry::none`) the status rules below.
    explicit NoteTypeService(AuthorizedClient client,
                             AuthorizedClient::Retry retry = AuthorizedClient::Retry::refreshOnce);

    QCoro::Task<QList<NoteType>> getNoteTypes() const;
    // None while the encounter has no selection yet.
    QCoro::Task<std::optional<NoteTypeSelection>> getNoteTypeSelection(QString encounterId) const;
    // Locks the type for the encounter; the selection returned says whether it is locked.
    QCoro::Task<NoteTypeSelection> selectNoteType(QString encounterId, QString noteTypeKey,
                                                  QString gatingMatrixVersion) const;

private:
    AuthorizedClient m_client;
    AuthorizedClient::Retry m_retry;
};

// The same calls on the application's authorised client.
QCoro::Task<QList<NoteType>> getNoteTypes(ProviderContainer &container);
QCoro::Task<std::optional<NoteTypeSelection>> getNoteTypeSelection(ProviderContainer &container,
                                                                   QString encounterId);
QCoro::Task<NoteTypeSelection> selectNoteType(ProviderContainer &container, QString encounterId,
                                              QString noteTypeKey, QString gatingMatrixVersion);

} // namespace np
