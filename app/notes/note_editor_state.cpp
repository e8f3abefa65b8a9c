#include "app/notes/note_editor_state.h"

#include "app/net/app_config.h"
#include "app/net/platform_services_provider.h"
#include "app/notes/export_cipher.h"
#include "app/ui/app_navigator.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "platform/application_support_directory.h"
#include "platform/file_opener.h"
#include "platform/private_files.h"
#include "platform/quick_save_file_dialog.h"

#include <QHash>

#include <tuple>
#include <utility>

namespace np {

bool NoteEditorArgs::operator==(const NoteEditorArgs &other) const
{
    return note.id == other.note.id && patient.id == other.patient.id && token == other.token;
}

bool NoteEditorArgs::operator<(const NoteEditorArgs &other) const
{
    return std::tie(note.id, patient.id, token) < std::tie(other.note.id, other.patient.id, other.token);
}

size_t qHash(const NoteEditorArgs &args, size_t seed) noexcept
{
    return qHashMulti(seed, args.note.id, args.patient.id, args.token);
}

NoteProcessingArgs NoteProcessingArgs::forNote(const Note &note)
{
    return NoteProcessingArgs{note.id, note.encounterId.value_or(QString()),
                              note.captureMode == QLatin1String("dictation")};
}

bool NoteProcessingArgs::operator<(const NoteProcessingArgs &other) const
{
    return std::tie(noteId, encounterId, dictated)
           < std::tie(other.noteId, other.encounterId, other.dictated);
}

size_t qHash(const NoteProcessingArgs &args, size_t seed) noexcept
{
    return qHashMulti(seed, args.noteId, args.encounterId, args.dictated);
}

NoteEditorState NoteEditorState::withChanges(const Changes &changes) const
{
    NoteEditorState next = *this;
    if (changes.isLoading)
        next.isLoading = *changes.isLoading;
    if (changes.isSaving)
        next.isSaving = *changes.isSaving;
    if (changes.isEditing)
        next.isEditing = *changes.isEditing;
    if (changes.hasUnsavedChanges)
        next.hasUnsavedChanges = *changes.hasUnsavedChanges;
    if (changes.structuredData)
        next.structuredData = changes.structuredData;
    if (changes.clearDraft)
        next.draftStructuredData.reset();
    else if (changes.draftStructuredData)
        next.draftStructuredData = changes.draftStructuredData;
    if (changes.editorText)
        next.editorText = changes.editorText;
    next.errorMessage = changes.clearError ? std::nullopt : changes.errorMessage;
    if (changes.rawText)
        next.rawText = changes.rawText;
    if (changes.createdAt)
        next.createdAt = changes.createdAt;
    if (changes.updatedAt)
        next.updatedAt = changes.updatedAt;
    return next;
}

NoteEditorState::Json NoteEditorState::currentContent() const
{
    if (draftStructuredData)
        return *draftStructuredData;
    if (structuredData)
        return *structuredData;
    return Json::object();
}

NoteEditorNotifier::NoteEditorNotifier(ProviderContainer &container, NoteEditorArgs args, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_args(std::move(args))
{
}

NoteEditorNotifier::~NoteEditorNotifier() = default;

std::shared_ptr<NoteEditorNotifier> NoteEditorNotifier::create(ProviderContainer &container,
                                                               NoteEditorArgs args)
{
    auto notifier = std::make_shared<NoteEditorNotifier>(container, std::move(args));
    return notifier;
}

QCoro::Task<void> NoteEditorNotifier::loadStructuredData(bool)
{
    co_return;
}

void NoteEditorNotifier::updateEditorText(const QString &) {}

void NoteEditorNotifier::updateField(const QString &, const Json &) {}

void NoteEditorNotifier::updateStructuredData(const Json &) {}

void NoteEditorNotifier::toggleEditMode(bool) {}

QCoro::Task<bool> NoteEditorNotifier::saveChanges(std::optional<QString>)
{
    co_return false;
}

void NoteEditorNotifier::dispose()
{
    m_disposed = true;
}

void NoteEditorNotifier::setState(NoteEditorState next)
{
    m_state = std::move(next);
    emit stateChanged();
}

QStringList NoteEditorNotifier::sectionOrder() const
{
    return {};
}

const ProviderFamily<NoteEditorArgs, NoteEditorNotifier> noteEditorProvider([](Ref &ref,
                                                                               const NoteEditorArgs &args) {
    std::shared_ptr<NoteEditorNotifier> notifier = NoteEditorNotifier::create(ref.container(), args);
    ref.onDispose([weak = std::weak_ptr<NoteEditorNotifier>(notifier)] {
        if (auto self = weak.lock())
            self->dispose();
    });
    return notifier;
});

namespace {

// Over whichever window is active: the dialog is application-modal anyway.
QCoro::Task<std::optional<QString>> pickWithSaveDialog(SaveFileRequest request)
{
    AppNavigator *navigator = appNavigatorKey();
    QQmlEngine *engine = navigator != nullptr ? navigator->engine() : nullptr;
    if (engine == nullptr)
        throw PreparedExportUnavailable();
    QuickSaveFileDialog dialog(*engine);
    QCoro::Task<std::optional<QString>> picking = dialog.pickSavePath(std::move(request));
    co_return co_await std::move(picking);
}

QCoro::Task<std::shared_ptr<ExportService>>
buildExportService(std::shared_ptr<NoteExportFacilities> facilities, QString token)
{
    const QString baseUrl = AppConfig::apiBaseUrl();
    NolderApi api = createNolderApi(baseUrl, std::move(token));
    co_return std::make_shared<ExportService>(std::move(api), facilities->cipher, facilities->platform);
}

} // namespace

const Provider<NoteExportFacilities> noteExportFacilitiesProvider([](Ref &ref) {
    const std::shared_ptr<PlatformServices> services = ref.watch(platformServicesProvider);
    ApplicationSupportDirectory *supportDirectory = services->applicationSupportDirectory.get();
    auto opener = std::make_shared<DesktopFileOpener>();
    auto facilities = std::make_shared<NoteExportFacilities>();
    facilities->cipher = std::make_shared<ExportCipher>(*services->secureStore);
    facilities->platform = ExportService::Platform{
        [opener](QString path) { return opener->open(std::move(path)); },
        &pickWithSaveDialog,
        [](const QString &partial, const QString &target) { PrivateFiles::commitByRename(partial, target); },
        [supportDirectory] { return TemporaryExports::locateFolder(*supportDirectory); },
    };
    return facilities;
});

const ProviderFamily<NoteEditorArgs, NoteExportServiceNotifier>
    noteExportServiceProvider([](Ref &ref, const NoteEditorArgs &args) {
        const std::shared_ptr<NoteExportFacilities> facilities = ref.watch(noteExportFacilitiesProvider);
        const QString token = args.token;
        return NoteExportServiceNotifier::start(
            [facilities, token] { return buildExportService(facilities, token); });
    });

} // namespace np
