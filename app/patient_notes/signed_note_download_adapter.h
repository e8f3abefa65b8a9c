#pragma once

#include "app/exports/export_service.h"
#include "app/patient_notes/signed_note_action_documents.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace np {

// Exports a signed note as PDF or text and saves it where the clinician
// picks, wiping the exported bytes on every path once it holds them.
class PatientSignedNoteDownloadAdapter {
public:
    using ExportFunction =
        std::function<QCoro::Task<PatientSignedNoteExport>(PatientSignedNoteExportRequest request)>;

    // The export service must outlive the adapter.
    PatientSignedNoteDownloadAdapter(ExportFunction exportFunction, std::shared_ptr<ExportService> exportService);

    // ExportSuperseded whenever `isCurrent` answers false (before and after
    // the export, before and after the save); FormatException "Signed export
    // format does not match." for an export of another format; the gateway's
    // and the export service's failures unchanged.
    QCoro::Task<PreparedExportSaveResult> download(PatientSignedNoteExportRequest request,
                                                   std::function<bool()> isCurrent) const;

private:
    ExportFunction m_export;
    std::shared_ptr<ExportService> m_exportService;
};

} // namespace np
