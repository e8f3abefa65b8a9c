#include "app/patient_notes/signed_note_download_adapter.h"

#include "foundation/format_exception.h"

#include <QByteArray>

#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

void check(const std::function<bool()> &isCurrent)
{
    if (!isCurrent || !isCurrent())
        throw ExportSuperseded();
}

// Wipes the export however the download ends, once it holds one.
class DisposedOnExit {
public:
    explicit DisposedOnExit(std::optional<PatientSignedNoteExport> &exported)
        : m_exported(exported)
    {
    }
    ~DisposedOnExit()
    {
        if (m_exported)
            m_exported->dispose();
    }
    DisposedOnExit(const DisposedOnExit &) = delete;
    DisposedOnExit &operator=(const DisposedOnExit &) = delete;

private:
    std::optional<PatientSignedNoteExport> &m_exported;
};

} // namespace

PatientSignedNoteDownloadAdapter::PatientSignedNoteDownloadAdapter(
    ExportFunction exportFunction, std::shared_ptr<ExportService> exportService)
    : m_export(std::move(exportFunction))
    , m_exportService(std::move(exportService))
{
}

QCoro::Task<PreparedExportSaveResult>
PatientSignedNoteDownloadAdapter::download(PatientSignedNoteExportRequest request,
                                           std::function<bool()> isCurrent) const
{
    // The adapter may go while the save dialog is open; the call keeps what it needs.
    const ExportFunction exportFunction = m_export;
    const std::shared_ptr<ExportService> exportService = m_exportService;

    check(isCurrent);
    std::optional<PatientSignedNoteExport> exported;
    const DisposedOnExit disposed(exported);
    {
        QCoro::Task<PatientSignedNoteExport> exporting = exportFunction(request);
        exported.emplace(co_await std::move(exporting));
    }
    check(isCurrent);
    if (exported->format() != request.format())
        throw FormatException(u"Signed export format does not match."_s);

    check(isCurrent);
    // The service reads the export's own buffer: no copy of the note is made here.
    const QByteArrayView bytes = exported->bytes();
    QCoro::Task<PreparedExportSaveResult> saving =
        exportService->savePreparedNote(QByteArray::fromRawData(bytes.data(), bytes.size()),
                                        patientSignedNoteExportFormatWireName(request.format()), isCurrent);
    PreparedExportSaveResult result = co_await std::move(saving);
    check(isCurrent);
    co_return result;
}

} // namespace np
