#pragma once

#include "app/encounters/note_type.h"
#include "foundation/async_value.h"
#include "foundation/future_notifier.h"
#include "foundation/provider.h"
#include "foundation/provider_family.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace np {

class ProviderContainer;

using NoteTypesNotifier = FutureNotifier<QList<NoteType>>;
using NoteTypeSelectionNotifier = FutureNotifier<std::optional<NoteTypeSelection>>;

// The server's catalogue, without entries lacking a key, in display order.
// It never fails and is never empty: any failure, the session's included,
// and an empty answer give the built-in list.
extern const Provider<NoteTypesNotifier> noteTypesProvider;

// An encounter's selection on the server, none before one was made; a failed
// read is the value's error. Invalidated by a lock of that encounter.
extern const ProviderFamily<QString, NoteTypeSelectionNotifier> noteTypeSelectionProvider;

// The note type the clinician has chosen for an encounter but not locked yet.
struct PendingNoteTypeChoice {
    QString gatingMatrixVersion;
    QString noteTypeKey;
    bool operator==(const PendingNoteTypeChoice &) const = default;
};

// The pending choices of every encounter, each kept until replaced or the
// container ends: the selection widget writes them, the lock before capture
// reads them, and the two may be apart for as long as the clinician likes.
class PendingNoteTypeSelections : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    std::optional<PendingNoteTypeChoice> choice(const QString &encounterId) const;
    void setChoice(const QString &encounterId, PendingNoteTypeChoice choice);

signals:
    void choiceChanged(const QString &encounterId);

private:
    QHash<QString, PendingNoteTypeChoice> m_choices;
};

extern const Provider<PendingNoteTypeSelections> pendingNoteTypeSelectionProvider;

// Locks note types. Its own value is absent and stays so: a lock hands its
// selection to the caller and refreshes the encounter's selection instead.
class SelectNoteTypeNotifier : public QObject {
    Q_OBJECT

public:
    using Value = AsyncValue<std::optional<NoteTypeSelection>>;

    explicit SelectNoteTypeNotifier(ProviderContainer &container, QObject *parent = nullptr);

    const Value &state() const { return m_state; }
    void reset();

    // The server's answer; a refusal or failure reaches the caller and
    // leaves the encounter's selection as it was.
    QCoro::Task<NoteTypeSelection> lockNoteTypeSilently(QString encounterId, QString gatingMatrixVersion,
                                                        QString noteTypeKey);

signals:
    void stateChanged();

private:
    ProviderContainer *m_container;
    Value m_state = Value::data(std::nullopt);
};

extern const Provider<SelectNoteTypeNotifier> selectNoteTypeControllerProvider;

// Called before capture starts: true once the encounter's note type is
// locked. Locks, in this order of preference, the pending choice, the
// server's unlocked selection, or the catalogue's first entry. A failed
// selection read is thrown; a refused or failed lock is false.
QCoro::Task<bool> ensureNoteTypeLockedForEncounter(ProviderContainer &container, QString encounterId);

} // namespace np
