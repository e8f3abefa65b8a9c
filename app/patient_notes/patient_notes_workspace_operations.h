#pragma once

#include "app/patient_notes/patient_notes_documents.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace np {

// What the notes workspace screen may ask of the page that opened it. The
// page binds each to its own opening (its gateway, identity and live flag);
// the screen holds nothing else. Any of them may fail; the screen words the
// failure with its own texts.
struct PatientNotesWorkspaceOperations {
    // The first page without a cursor.
    std::function<QCoro::Task<PatientNotesWorkspacePage>(QString patientId, std::optional<QString> cursor)>
        loadPage;
    std::function<QCoro::Task<PatientNotesWorkspaceEntry>(QString patientId, QString noteId)> loadEntry;
    std::function<QCoro::Task<PatientSignedNoteSnapshot>(QString patientId, QString noteId)> loadSigned;
    // Each answers, once its editor has closed, whether the draft changed.
    std::function<QCoro::Task<bool>(PatientCanonicalDraftRoute route)> openCanonicalDraft;
    std::function<QCoro::Task<bool>(PatientLegacyDraftRoute route)> openLegacyDraft;
    // "Preview" and "Export" both open the preview dialog.
    std::function<QCoro::Task<void>(PatientSignedNoteSnapshot snapshot)> showSignedPreview;
    // "Open Clinical exchange".
    std::function<QCoro::Task<void>(PatientSignedNoteSnapshot snapshot)> openSignedCanonicalWorkspace;
    // "Mark entered in error": whether the note was corrected (false when
    // the clinician cancelled).
    std::function<QCoro::Task<bool>(PatientSignedNoteSnapshot snapshot)> markSignedNoteEnteredInError;
};

} // namespace np
