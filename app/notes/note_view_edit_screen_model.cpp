#include "app/notes/note_view_edit_screen_model.h"

#include "app/net/sanitize_error_for_display.h"
#include "app/notes/note_screen_rules.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

namespace np {

NoteViewEditScreenModel::NoteViewEditScreenModel(QObject *parent)
    : QObject(parent)
{
}

NoteViewEditScreenModel::~NoteViewEditScreenModel() = default;

void NoteViewEditScreenModel::setNote(const QVariant &note)
{
    m_args.note = note.value<Note>();
    emit argumentsChanged();
}

void NoteViewEditScreenModel::setPatient(const QVariant &patient)
{
    m_args.patient = patient.value<Patient>();
    emit argumentsChanged();
}

void NoteViewEditScreenModel::setToken(const QString &token)
{
    m_args.token = token;
    emit argumentsChanged();
}

void NoteViewEditScreenModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void NoteViewEditScreenModel::attach(ProviderContainer &container)
{
    m_container = &container;
    const auto editor = noteEditorProvider(m_args);
    m_editorWatch = container.watch(editor, [this, editor] {
        m_editor = m_container->read(editor);
        emit editorChanged();
    });
    m_editor = container.read(editor);
    const auto exportService = noteExportServiceProvider(m_args);
    m_exportWatch = container.watch(exportService, [this, exportService] {
        m_exportService = m_container->read(exportService);
        emit exportChanged();
    });
    m_exportService = container.read(exportService);
    emit editorChanged();
    emit exportChanged();
}

QString NoteViewEditScreenModel::title() const
{
    return NoteScreenRules::title(m_args.note, m_args.patient);
}

bool NoteViewEditScreenModel::finalized() const
{
    return NoteScreenRules::isFinalizedStatus(m_args.note.status);
}

bool NoteViewEditScreenModel::pushEligible() const
{
    return NoteScreenRules::isPushEligibleStatus(m_args.note.status);
}

bool NoteViewEditScreenModel::processingShown() const
{
    return finalized() && !m_args.note.encounterId.value_or(QString()).isEmpty();
}

QVariantList NoteViewEditScreenModel::exportMenuItems() const
{
    return NoteScreenRules::exportMenuItems();
}

bool NoteViewEditScreenModel::editorLoading() const
{
    return !m_editor || m_editor->state().isLoading;
}

bool NoteViewEditScreenModel::isEditing() const
{
    return m_editor && m_editor->state().isEditing;
}

bool NoteViewEditScreenModel::isSaving() const
{
    return m_editor && m_editor->state().isSaving;
}

bool NoteViewEditScreenModel::hasUnsavedChanges() const
{
    return m_editor && m_editor->state().hasUnsavedChanges;
}

NoteViewEditScreenModel::ExportStatus NoteViewEditScreenModel::exportStatus() const
{
    if (!m_exportService || m_exportService->state().isLoading())
        return ExportStatus::Loading;
    if (m_exportService->state().hasError())
        return ExportStatus::Failed;
    return ExportStatus::Ready;
}

QString NoteViewEditScreenModel::exportErrorText() const
{
    if (exportStatus() != ExportStatus::Failed)
        return {};
    return sanitizeErrorForDisplay(m_exportService->state().errorValue(),
                                   tr("Failed to initialize export services"));
}

void NoteViewEditScreenModel::editOrSave()
{
    if (!m_editor || m_editor->state().isLoading || finalized())
        return;
    const NoteEditorState &state = m_editor->state();
    if (!state.isEditing) {
        m_editor->toggleEditMode(true);
        return;
    }
    if (state.isSaving)
        return;
    if (!state.hasUnsavedChanges) {
        m_editor->toggleEditMode(false);
        return;
    }
    spawn(save(QPointer(this)));
}

QCoro::Task<void> NoteViewEditScreenModel::save(QPointer<NoteViewEditScreenModel> self)
{
    const std::shared_ptr<NoteEditorNotifier> editor = self->m_editor;
    QCoro::Task<bool> saving = editor->saveChanges(editor->state().editorText);
    const bool saved = co_await std::move(saving);
    // A failed save stays in edit mode; the editor's banner says why.
    if (!saved || !self)
        co_return;
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    navigator->showSnackBar(tr("Note updated successfully"), AppNavigator::SnackBarKind::Success);
    navigator->pop(true);
}

void NoteViewEditScreenModel::retryExport()
{
    if (m_container)
        m_container->invalidate(noteExportServiceProvider(m_args));
}

QUrl NoteViewEditScreenModel::exportSheetUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/NoteExportSheet.qml"));
}

QVariantMap NoteViewEditScreenModel::exportSheetProperties() const
{
    return {{QStringLiteral("menuItems"), exportMenuItems()}, {QStringLiteral("pushShown"), pushEligible()}};
}

void NoteViewEditScreenModel::openExportMenu()
{
    if (exportStatus() == ExportStatus::Ready)
        spawn(runExportMenu(QPointer(this)));
}

QCoro::Task<void> NoteViewEditScreenModel::runExportMenu(QPointer<NoteViewEditScreenModel> self)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    QCoro::Task<QVariant> sheet = navigator->showDialog(exportSheetUrl(), self->exportSheetProperties());
    const QString chosen = (co_await std::move(sheet)).toString();
    if (!self || chosen.isEmpty())
        co_return;
    self->handleExportMenu(chosen);
}

void NoteViewEditScreenModel::handleExportMenu(const QString &value)
{
    spawn(runExportChoice(QPointer(this), value));
}

QCoro::Task<void> NoteViewEditScreenModel::runExportChoice(QPointer<NoteViewEditScreenModel>, QString)
{
    co_return;
}

void NoteViewEditScreenModel::showHistory()
{
    if (exportStatus() == ExportStatus::Ready)
        spawn(runHistory(QPointer(this)));
}

QCoro::Task<void> NoteViewEditScreenModel::runHistory(QPointer<NoteViewEditScreenModel>)
{
    co_return;
}

void NoteViewEditScreenModel::back()
{
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop();
}

} // namespace np
