/*
 * Runs the patient summary export for the page and reports how it ended. The option text is looked
 * up in a table to get its format, the service is built from the chart's container, and a spawned
 * coroutine awaits the export. The outcome comes back through finish(), which stores it, emits the
 * signals and shows the snack bar. m_exporting is set before the coroutine starts and cleared in
 * finish(), so a second export cannot start in between.
 */
#include "app/chart/full_clinical_summary_model.h"

#include "app/chart/patient_chart_model.h"
#include "app/encounters/nolder_api.h"
#include "app/exports/export_service.h"
#include "app/notes/note_editor_state.h"
#include "app/ui/app_navigator.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <utility>

namespace np {

namespace {

struct ExportOption {
    const char *text;
    const char *format;
};

// One table feeds both the dialog and the lookup, so a text offered by exportOptions() has a
// format; "C-CDA (XML)" gives "ccda".
constexpr std::array<ExportOption, 4> kExportOptions{{
    {"PDF Document", "pdf"},
    {"C-CDA (XML)", "ccda"},
    {"FHIR Bundle (JSON)", "fhir"},
    {"HL7 v2 Message", "hl7"},
}};

// The service reports every failure as one plain exception whose text is
// not meant for the screen.
const QString kFailureMessage =
    QStringLiteral("Export failed: An unexpected error occurred. Please try again.");

// The arguments are taken by value because they must live in the coroutine's frame across the
// wait. The shared pointer keeps the service alive there, and the QPointer turns null if the model
// is destroyed.
QCoro::Task<void> runExport(QPointer<FullClinicalSummaryModel> self, std::shared_ptr<ExportService> service,
                            QString format, QString patientId,
                            std::function<void(QPointer<FullClinicalSummaryModel>, bool, QString)> done)
{
    bool success = false;
    // No exception may leave here: a failure just leaves success false, so done still runs and
    // m_exporting can be cleared.
    try {
        co_await service->exportPatientSummary(format, patientId);
        success = true;
    } catch (...) {
    }
    done(self, success, success ? QStringLiteral("Exported as ") + format.toUpper() : kFailureMessage);
}

} // namespace

std::optional<QString> clinicalSummaryExportFormat(const QString &option)
{
    for (const ExportOption &entry : kExportOptions) {
        if (option == QLatin1String(entry.text))
            return QString::fromLatin1(entry.format);
    }
    return std::nullopt;
}

FullClinicalSummaryModel::FullClinicalSummaryModel(QObject *parent)
    : QObject(parent)
{
}

void FullClinicalSummaryModel::setChart(PatientChartModel *chart)
{
    if (m_chart == chart)
        return;
    m_chart = chart;
    emit chartChanged();
}

QStringList FullClinicalSummaryModel::exportOptions()
{
    QStringList options;
    for (const ExportOption &entry : kExportOptions)
        options.append(QString::fromLatin1(entry.text));
    return options;
}

void FullClinicalSummaryModel::exportOption(const QString &option)
{
    const std::optional<QString> format = clinicalSummaryExportFormat(option);
    if (!format || m_exporting || !m_chart || m_chart->container() == nullptr)
        return;
    ProviderContainer &container = *m_chart->container();
    // The session's authorised client takes a fresh token for the request
    // and the service ties the files to whoever is signed in now, so an
    // export never outlives its clinician.
    const std::shared_ptr<NoteExportFacilities> facilities = container.read(noteExportFacilitiesProvider);
    auto service =
        std::make_shared<ExportService>(createNolderApi(container), facilities->cipher, facilities->platform);
    // Set before the spawn, so that finish() has the last word even if the export ends at once.
    m_exporting = true;
    emit exportingChanged();
    spawn(runExport(QPointer(this), std::move(service), *format, m_chart->args().patient.id,
                    [](QPointer<FullClinicalSummaryModel> self, bool success, QString message) {
                        if (self)
                            self->finish(success, message);
                    }));
}

void FullClinicalSummaryModel::finish(bool success, const QString &message)
{
    // The fields are written before the signals go out, so a handler that reads them sees the
    // finished state.
    m_exporting = false;
    m_lastFailed = !success;
    m_lastMessage = message;
    emit exportingChanged();
    emit exportFinished(success, message);
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(message, success ? AppNavigator::SnackBarKind::Success
                                                 : AppNavigator::SnackBarKind::Error);
}

} // namespace np
