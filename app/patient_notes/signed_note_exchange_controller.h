#pragma once

#include "app/patient_notes/patient_notes_live_flag.h"
#include "app/patient_notes/signed_note_action_documents.h"
#include "app/workspace/export_cancellation.h"
#include "foundation/timer_factory.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace np {

class ExportService;
class PatientNotesWorkspaceGateway;

// The state of the clinical exchange dialog of one signed note that has no
// canonical revision: whether its FHIR and C-CDA documents exist, asking the
// server to prepare one, polling while one is prepared, previewing one and
// saving a fresh copy of it. One operation at a time; polls every 5 seconds
// while anything is prepared, for at most 12 checks or 3 transient failures
// in a row; invalid for good once the notes workspace, the identity or the
// session is no longer current. Emits changed() on every visible change.
class PatientSignedNoteExchangeController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval{std::chrono::seconds(5)};
    static constexpr int pollLimit = 12;
    static constexpr int transientLimit = 3;

    // Invalid at once unless current. The export service must outlive it.
    PatientSignedNoteExchangeController(std::shared_ptr<ExportService> exportService,
                                        std::shared_ptr<PatientNotesWorkspaceGateway> gateway,
                                        SignedNoteExchangeSnapshot snapshot,
                                        QPointer<PatientNotesLiveFlag> live, QObject *parent = nullptr);
    ~PatientSignedNoteExchangeController() override;

    // Neither disposed nor invalidated, the live flag up and the gateway current.
    bool isCurrent() const;
    // Invalidated, or no longer current.
    bool invalidated() const;
    // An operation is in flight.
    bool busy() const;
    // Each none unless current.
    std::optional<SignedNoteExchangeStatus> status() const;
    std::optional<QString> message() const;
    std::optional<SignedNoteExchangeFormat> previewFormat() const;
    std::optional<QString> previewText() const;
    bool isPollScheduled() const;

    // Each returns at once when not current or busy (see the dialog).
    QCoro::Task<void> refresh(bool automatic = false);
    QCoro::Task<void> prepare(SignedNoteExchangeFormat format);
    QCoro::Task<void> preview(SignedNoteExchangeFormat format);
    QCoro::Task<void> download();
    void invalidate();
    // Releases everything; idempotent.
    void dispose();

signals:
    void changed();

private:
    // Implementation's own.
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace np
