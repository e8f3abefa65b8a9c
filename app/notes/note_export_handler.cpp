/*
 * Carries out three actions on a note, exporting it, sharing a link to it and showing its version
 * history, and turns their results into notices for the screen. Each action copies what it needs
 * from the handler before its first wait, and checks that the screen still exists before it
 * reports a failure. Sharing and history first obtain an API client, which is cached after a
 * success; exporting goes through the export service instead. Failures travel as exception
 * pointers and are worded at the end.
 */
#include "app/notes/note_export_handler.h"

#include "app/exports/export_service.h"
#include "app/identity/auth_service.h"
#include "app/net/api_exception.h"
#include "app/net/platform_services_provider.h"
#include "app/notes/note_history_model.h"
#include "app/ui/app_navigator.h"
#include "foundation/provider_container.h"
#include "platform/share_sheet.h"

#include <QScopedPointer>
#include <QUrl>
#include <QVariantMap>

#include <exception>
#include <stdexcept>
#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QUrl kHistoryDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/NoteHistoryDialog.qml"));
const QString kHistoryRoute = QStringLiteral("noteHistoryDialog");
const QString kModelProperty = QStringLiteral("model");
const QString kExported = QStringLiteral("Note exported as ");
const QString kWithClinical = QStringLiteral(" with clinical data");
const QString kExportFailed = QStringLiteral("Export failed: ");
const QString kShareReady = QStringLiteral("Secure share link ready for ");
const QString kShareFailed = QStringLiteral("Share failed: ");
const QString kHistoryFailed = QStringLiteral("Failed to open version history: ");
const QString kSubject = QStringLiteral("Secure note share link");
const char *const kUnsupportedShare = "Secure share links currently support pdf/html/xml exports only.";
const char *const kNoShareUrl = "Share URL not available";

// The comparison is exact, so the caller has to lower the case first: "PDF" would be refused.
bool isShareFormat(const QString &format)
{
    return format == QLatin1String("pdf") || format == QLatin1String("html")
           || format == QLatin1String("xml");
}

// The link as text, whatever JSON value carries it; empty when none.
QString shareUrlOf(const Json &data)
{
    const auto it = data.find("shareUrl");
    // For JSON that is not an object, find also gives end, so such an answer counts as having no
    // link.
    if (it == data.end() || it->is_null())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // A value that is not a string is written out as JSON, so the number 42 becomes "42".
    return QString::fromStdString(it->dump());
}

} // namespace

NoteExportHandler::NoteExportHandler(std::shared_ptr<ExportService> service, ApiSource apiSource,
                                     QString noteId, QObject *screen, ShareSheet *shareSheet, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_apiSource(std::move(apiSource))
    , m_noteId(std::move(noteId))
    , m_screen(screen)
    , m_shareSheet(shareSheet)
{
}

NoteExportHandler::~NoteExportHandler() = default;

QString NoteExportHandler::shareSubject()
{
    return kSubject;
}

ShareSheet *NoteExportHandler::shareSheetOf(ProviderContainer &container)
{
    // A failure to build the platform services becomes a null sheet here. Sharing reports that as
    // its own failure later, while the other actions stay usable.
    try {
        return container.read(platformServicesProvider)->shareSheet.get();
    } catch (...) {
        return nullptr;
    }
}

QCoro::Task<NolderApi> NoteExportHandler::getApi()
{
    if (!m_apiSource)
        throw std::logic_error("No client for this note");
    if (m_api) {
        // A copy by name: returning the member itself would move it away.
        NolderApi cached = *m_api;
        co_return cached;
    }
    // The handler may be destroyed during the wait, so the source is copied into the coroutine and
    // the handler is reached only through a guarded pointer afterwards.
    const QPointer<NoteExportHandler> self(this);
    const ApiSource source = m_apiSource;
    QCoro::Task<NolderApi> obtaining = source();
    NolderApi api = co_await std::move(obtaining);
    // Two calls may be waiting at once; the first to finish fills the cache and the other still
    // returns its own client. A failure leaves before this line, so nothing is cached and the next
    // call tries again.
    if (self && !self->m_api)
        self->m_api = api;
    co_return api;
}

// Wraps getApi so that a failure comes back as a value. A caller can then test its screen first
// and decide afterwards whether the failure is worth showing.
QCoro::Task<NoteExportHandler::ObtainedApi> NoteExportHandler::tryGetApi()
{
    ObtainedApi obtained;
    try {
        QCoro::Task<NolderApi> obtaining = getApi();
        obtained.api = co_await std::move(obtaining);
    } catch (...) {
        obtained.failure = std::current_exception();
    }
    co_return obtained;
}

// Failures are kept as values rather than thrown here: each step runs only
// when the ones before it succeeded, and a wait never sits inside a block
// that a failure of a later step would leave.
QCoro::Task<std::optional<NoteActionNotice>>
NoteExportHandler::exportNote(QString format, bool includeClinical, bool includeIdentifiers)
{
    // Copied into the coroutine because the handler may not survive the export. The shared pointer
    // also keeps the service alive until it is done.
    const QPointer<QObject> screen = m_screen;
    const std::shared_ptr<ExportService> service = m_service;
    const QString noteId = m_noteId;
    // An outcome for someone who has signed out (or become someone else) is
    // nobody's to read: the export service dropped the file, and the screen
    // says nothing either.
    const AuthIdentityBinding identity = AuthService::captureIdentityBinding();
    std::exception_ptr failure;
    if (service) {
        try {
            QCoro::Task<void> exporting =
                service->exportNote(format, includeClinical, includeIdentifiers, noteId);
            co_await std::move(exporting);
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        // A missing service takes the same route as a failed export, so the screen and identity
        // checks below apply to it as well.
        failure = std::make_exception_ptr(std::logic_error("No export service"));
    }
    // Stands before both outcomes, so neither success nor failure reaches a closed screen or a
    // different user.
    if (screen.isNull() || !AuthService::isCurrentIdentity(identity))
        co_return std::nullopt;
    if (failure)
        co_return NoteActionNotice{kExportFailed + ApiException::userMessage(failure), false};
    // For "pdf" with clinical data this reads "Note exported as pdf with clinical data". The
    // format appears as it was given, not in lower case.
    co_return NoteActionNotice{kExported + format + (includeClinical ? kWithClinical : QString()), true};
}

QCoro::Task<std::optional<NoteActionNotice>> NoteExportHandler::share(QString format)
{
    const QPointer<QObject> screen = m_screen;
    const QString noteId = m_noteId;
    ShareSheet *const sheet = m_shareSheet;
    // The lowered form serves the format check, the request and the notice, so "PDF" and "pdf" act
    // alike.
    const QString lower = format.toLower();
    QCoro::Task<ObtainedApi> obtaining = tryGetApi();
    ObtainedApi obtained = co_await std::move(obtaining);
    std::exception_ptr failure = obtained.failure;
    const std::optional<NolderApi> &api = obtained.api;
    if (screen.isNull())
        co_return std::nullopt;
    // Tested only when a client was obtained, so the first failure is the one reported. An
    // unsupported format stops here, before a link is requested.
    if (!failure && !isShareFormat(lower))
        failure = std::make_exception_ptr(std::runtime_error(kUnsupportedShare));
    std::optional<Json> data;
    if (!failure) {
        try {
            QCoro::Task<Json> creating = api->createNoteShareLink(noteId, lower);
            data = co_await std::move(creating);
        } catch (...) {
            failure = std::current_exception();
        }
        // No sheet for a screen that is no longer there to share from.
        if (screen.isNull())
            co_return std::nullopt;
    }
    QString link;
    if (!failure) {
        // The data is present whenever no failure is set, which makes the dereference valid. A
        // missing link is reported ahead of a missing sheet.
        link = shareUrlOf(*data);
        if (link.isEmpty())
            failure = std::make_exception_ptr(std::runtime_error(kNoShareUrl));
        else if (sheet == nullptr)
            failure = std::make_exception_ptr(std::runtime_error("No share sheet"));
    }
    if (!failure) {
        try {
            QCoro::Task<void> sharing = sheet->share(link, kSubject);
            co_await std::move(sharing);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Asked again because the screen may have closed while the share sheet was open.
    if (screen.isNull())
        co_return std::nullopt;
    if (failure)
        co_return NoteActionNotice{kShareFailed + ApiException::userMessage(failure), false};
    co_return NoteActionNotice{kShareReady + lower, true};
}

QCoro::Task<NoteHistoryOutcome> NoteExportHandler::showHistoryDialog()
{
    const QPointer<QObject> screen = m_screen;
    const QString noteId = m_noteId;
    QCoro::Task<ObtainedApi> obtaining = tryGetApi();
    ObtainedApi obtained = co_await std::move(obtaining);
    // Not const, because the client is moved into the history model below.
    std::optional<NolderApi> &api = obtained.api;
    if (screen.isNull())
        co_return NoteHistoryOutcome{};
    if (obtained.failure)
        co_return NoteHistoryOutcome{
            std::nullopt,
            NoteActionNotice{kHistoryFailed + ApiException::userMessage(obtained.failure), false}};
    AppNavigator *navigator = appNavigatorKey();
    // With nowhere to show a dialog, the outcome is empty: no result and no notice.
    if (navigator == nullptr)
        co_return NoteHistoryOutcome{};
    // Kept until the dialog's closing has run: the dialog only borrows it.
    const std::unique_ptr<NoteHistoryModel, QScopedPointerDeleteLater> model(
        new NoteHistoryModel(noteId, std::move(*api)));
    // Loading is started before the dialog is shown, since the next wait lasts until the dialog
    // closes.
    model->load();
    // Passed as a plain QObject pointer, so ownership stays with the unique_ptr in this coroutine.
    const QVariantMap properties{{kModelProperty, QVariant::fromValue<QObject *>(model.get())}};
    QCoro::Task<QVariant> showing = navigator->showDialog(kHistoryDialog, properties, kHistoryRoute);
    const QVariant result = co_await std::move(showing);
    // Comes after the dialog has closed and before the model is released at the end of the
    // coroutine.
    model->dismiss();
    // The type is checked first because toBool also converts other values: a result of 1 would
    // otherwise count as true.
    if (result.metaType() == QMetaType::fromType<bool>() && result.toBool())
        co_return NoteHistoryOutcome{true, std::nullopt};
    co_return NoteHistoryOutcome{};
}

} // namespace np
