/*
 * Joins the note screen to its providers: the editor, the export service, the EHR integration and
 * the push status. attach watches them and keeps the current notifier of each, and the getters
 * work out what the screen shows from those notifiers. User actions run as spawned coroutines that
 * may outlive the screen, so they hold the model through a QPointer and test it again after
 * waiting before they touch it. Retries and refreshes just invalidate a provider; the new state
 * comes back through the watches.
 */
#include "app/notes/note_view_edit_screen_model.h"

#include "app/ehr/ehr_push_rows.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/notes/export_options.h"
#include "app/notes/note_export_handler.h"
#include "app/notes/note_screen_rules.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

namespace np {

namespace {

// The snack bar of an export, share or history action's outcome.
void announce(const std::optional<NoteActionNotice> &notice)
{
    // Uses nothing of the model, so it can be called after a wait even if the screen has closed.
    AppNavigator *navigator = appNavigatorKey();
    if (!notice || navigator == nullptr)
        return;
    navigator->showSnackBar(notice->message, notice->success ? AppNavigator::SnackBarKind::Success
                                                             : AppNavigator::SnackBarKind::Error);
}

// An exporter without a client (prepared downloads only) throws here.
QCoro::Task<NolderApi> apiOf(std::shared_ptr<ExportService> service)
{
    // Being a coroutine, it carries the exception in its task, to be thrown where the task is
    // awaited and not where apiOf is called. The service is taken by value so that the frame keeps
    // it alive.
    co_return service->api();
}

} // namespace

NoteViewEditScreenModel::NoteViewEditScreenModel(QObject *parent)
    : QObject(parent)
{
}

NoteViewEditScreenModel::~NoteViewEditScreenModel() = default;

// The note and the patient form the key of the editor and export providers. attach takes that key
// once, so both must be set before it runs. A variant that holds no Note gives a default one.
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

void NoteViewEditScreenModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void NoteViewEditScreenModel::attach(ProviderContainer &container)
{
    m_container = &container;
    const auto editor = noteEditorProvider(m_args);
    // The provider key is captured by value because the local one ends with attach. The callback
    // reads the provider again, so a notifier rebuilt after an invalidation replaces the one held.
    m_editorWatch = container.watch(editor, [this, editor] {
        m_editor = m_container->read(editor);
        emit editorChanged();
    });
    m_editor = container.read(editor);
    const auto exportService = noteExportServiceProvider(m_args);
    m_exportWatch = container.watch(exportService, [this, exportService] {
        m_exportService = m_container->read(exportService);
        exportServiceChanged();
    });
    m_exportService = container.read(exportService);
    // Watched for every note shown, whatever its status.
    m_ehrWatch = container.watch(ehrIntegrationProvider, [this] {
        m_ehr = m_container->read(ehrIntegrationProvider);
        emit ehrChanged();
    });
    m_ehr = container.read(ehrIntegrationProvider);
    const auto pushStatus = ehrPushStatusProvider(m_args.note.id);
    m_pushStatusWatch = container.watch(pushStatus, [this, pushStatus] {
        m_pushStatus = m_container->read(pushStatus);
        emit ehrChanged();
    });
    m_pushStatus = container.read(pushStatus);
    // Signalled once the four notifiers are in place, so a handler that reads across them does not
    // meet a half-filled model.
    emit editorChanged();
    exportServiceChanged();
    emit ehrChanged();
}

void NoteViewEditScreenModel::exportServiceChanged()
{
    // Dropped first, so a handler exists only while the export service is ready. runExportChoice
    // and runHistory test for it for that reason.
    m_exportHandler.reset();
    if (exportStatus() == ExportStatus::Ready) {
        const std::shared_ptr<ExportService> service = *m_exportService->state().value();
        // The lambda holds its own reference to the service and asks for the client when called,
        // so an exporter without one can still get a handler here.
        NoteExportHandler::ApiSource api = [service] { return apiOf(service); };
        m_exportHandler = std::make_unique<NoteExportHandler>(service, std::move(api), m_args.note.id, this,
                                                              NoteExportHandler::shareSheetOf(*m_container));
    }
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
    // A missing encounter id and an empty one both count as no encounter.
    return finalized() && !m_args.note.encounterId.value_or(QString()).isEmpty();
}

QVariantList NoteViewEditScreenModel::exportMenuItems() const
{
    return NoteScreenRules::exportMenuItems();
}

bool NoteViewEditScreenModel::editorLoading() const
{
    // Before attach there is no editor, which reads as loading here and as false in the three
    // getters below.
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
    // Loading is asked before the error, so a retry that still carries the earlier error shows as
    // Loading. No service yet counts as Loading too.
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

// One button, with its meaning taken from the editor's state: it enters edit mode, leaves it when
// nothing has changed, or saves. A finalized note is turned away before any of these.
void NoteViewEditScreenModel::editOrSave()
{
    if (!m_editor || m_editor->state().isLoading || finalized())
        return;
    const NoteEditorState &state = m_editor->state();
    if (!state.isEditing) {
        m_editor->toggleEditMode(true);
        return;
    }
    // Keeps a second press from starting another save while one is running.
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
    // The shared pointer keeps the editor alive during the save even if the screen is closed
    // meanwhile.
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
    // Closes the screen with true as its result, whereas back closes it without one.
    navigator->pop(true);
}

void NoteViewEditScreenModel::retryExport()
{
    // The watch made in attach picks up the rebuilt service and runs exportServiceChanged, which
    // makes a new handler.
    if (m_container)
        m_container->invalidate(noteExportServiceProvider(m_args));
}

QUrl NoteViewEditScreenModel::exportSheetUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/NoteExportSheet.qml"));
}

QList<EhrPushDelivery> NoteViewEditScreenModel::deliveries() const
{
    // A list is given only from a settled result. Loading and failure both come out empty, so
    // pushStatusLoading is what tells waiting from having no deliveries.
    if (!m_pushStatus || !m_pushStatus->state().value() || m_pushStatus->state().isLoading()
        || m_pushStatus->state().hasError())
        return {};
    return *m_pushStatus->state().value();
}

QVariantList NoteViewEditScreenModel::ehrDestinations() const
{
    // Lists the destinations without filtering, while the export sheet takes just the active ones.
    if (!m_ehr || m_ehr->state().isLoading() || m_ehr->state().hasError() || !m_ehr->state().value())
        return {};
    return ehrDestinationsForQml(m_ehr->state().value()->destinations);
}

QVariantList NoteViewEditScreenModel::ehrDeliveries() const
{
    return ehrDeliveriesForQml(deliveries());
}

bool NoteViewEditScreenModel::pushStatusLoading() const
{
    return m_pushStatus && m_pushStatus->state().isLoading();
}

// A snapshot taken as the sheet opens. For a note that can't be pushed, or before attach, the map
// has no pushStatus entry; otherwise that entry is loading, failed or ready and decides which
// further entries go with it.
QVariantMap NoteViewEditScreenModel::exportSheetProperties() const
{
    QVariantMap properties{{QStringLiteral("menuItems"), exportMenuItems()},
                           {QStringLiteral("pushShown"), pushEligible()}};
    if (!pushEligible() || !m_ehr)
        return properties;
    if (m_ehr->state().isLoading()) {
        properties.insert(QStringLiteral("pushStatus"), QStringLiteral("loading"));
    } else if (m_ehr->state().hasError()) {
        properties.insert(QStringLiteral("pushStatus"), QStringLiteral("failed"));
        properties.insert(
            QStringLiteral("pushErrorText"),
            sanitizeErrorForDisplay(m_ehr->state().errorValue(), tr("Push status unavailable")));
    } else {
        // Comparing by code puts "Zeta" before "alpha", since Z is 90 and a is 97. The stable sort
        // leaves destinations of equal name in the order they came.
        QList<EhrDestination> active = m_ehr->state().value()->activeDestinations();
        // By character codes, as the sheet has always listed them.
        std::stable_sort(active.begin(), active.end(), [](const EhrDestination &a, const EhrDestination &b) {
            return a.name.compare(b.name) < 0;
        });
        properties.insert(QStringLiteral("pushStatus"), QStringLiteral("ready"));
        properties.insert(QStringLiteral("pushRows"), ehrPushRows(active, deliveries()));
        // The rows are built from an empty delivery list while the push status loads; this flag
        // lets the sheet tell that apart.
        properties.insert(QStringLiteral("pushStatusLoading"), pushStatusLoading());
    }
    return properties;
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
    // A sheet closed without a string result gives an empty string, which ends the action below.
    const QString chosen = (co_await std::move(sheet)).toString();
    if (!self || chosen.isEmpty())
        co_return;
    const QString pushPrefix = QString::fromLatin1("push:");
    if (chosen.startsWith(pushPrefix)) {
        // The prefix is five characters long, so "push:42" passes "42" on as the destination id.
        // Other values are export or share choices and go to handleExportMenu.
        QCoro::Task<void> pushing = triggerDestinationPush(self, {chosen.mid(pushPrefix.size())});
        co_await std::move(pushing);
        co_return;
    }
    self->handleExportMenu(chosen);
}

void NoteViewEditScreenModel::refreshPushStatus()
{
    if (m_container)
        m_container->invalidate(ehrPushStatusProvider(m_args.note.id));
}

void NoteViewEditScreenModel::pushTo(const QString &destinationId)
{
    // Runs the same push as the sheet's push rows, without opening the sheet.
    spawn(triggerDestinationPush(QPointer(this), {destinationId}));
}

QCoro::Task<void> NoteViewEditScreenModel::triggerDestinationPush(QPointer<NoteViewEditScreenModel> self,
                                                                  QStringList destinationIds)
{
    if (!self || !self->m_container)
        co_return;
    // The container, note id and service are taken before the wait, so the push itself does not
    // depend on the model staying alive.
    ProviderContainer *container = self->m_container;
    const QString noteId = self->m_args.note.id;
    const std::shared_ptr<EhrIntegrationService> service = container->read(ehrIntegrationServiceProvider);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> pushing = service->pushNote(destinationIds, noteId);
        co_await std::move(pushing);
    } catch (...) {
        // Held until after the try block, so the one test of self below covers success and failure
        // alike. If the screen has gone, neither is announced.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    AppNavigator *navigator = appNavigatorKey();
    if (failure) {
        if (navigator)
            navigator->showSnackBar(sanitizeErrorForDisplay(failure, tr("Push failed")),
                                    AppNavigator::SnackBarKind::Error);
        co_return;
    }
    // Makes the push status load again, as the message below speaks of the request being accepted
    // and not of its delivery. This happens with or without a navigator, but not after a failure.
    container->invalidate(ehrPushStatusProvider(noteId));
    if (navigator)
        navigator->showSnackBar(tr("Push request accepted"), AppNavigator::SnackBarKind::Success);
}

void NoteViewEditScreenModel::handleExportMenu(const QString &value)
{
    spawn(runExportChoice(QPointer(this), value));
}

QCoro::Task<void> NoteViewEditScreenModel::runExportChoice(QPointer<NoteViewEditScreenModel> self,
                                                           QString value)
{
    const QString format = NoteScreenRules::formatOfMenuValue(value);
    const bool share = NoteScreenRules::isShareMenuValue(value);
    QCoro::Task<std::optional<ExportOptions>> asking = showExportOptionsDialog(format, share);
    const std::optional<ExportOptions> options = co_await std::move(asking);
    // No options means the dialog was cancelled. The handler is tested as well, because
    // exportServiceChanged may have dropped it while the dialog was open.
    if (!options || !self || !self->m_exportHandler)
        co_return;
    NoteExportHandler *handler = self->m_exportHandler.get();
    // A share link carries the format alone: the dialog's choices do not
    // reach it.
    std::optional<NoteActionNotice> notice;
    if (share) {
        QCoro::Task<std::optional<NoteActionNotice>> sharing = handler->share(format);
        notice = co_await std::move(sharing);
    } else {
        QCoro::Task<std::optional<NoteActionNotice>> exporting =
            handler->exportNote(format, options->includeClinical, options->includeIdentifiers);
        notice = co_await std::move(exporting);
    }
    announce(notice);
}

void NoteViewEditScreenModel::showHistory()
{
    if (exportStatus() == ExportStatus::Ready)
        spawn(runHistory(QPointer(this)));
}

QCoro::Task<void> NoteViewEditScreenModel::runHistory(QPointer<NoteViewEditScreenModel> self)
{
    if (!self->m_exportHandler)
        co_return;
    QCoro::Task<NoteHistoryOutcome> showing = self->m_exportHandler->showHistoryDialog();
    const NoteHistoryOutcome outcome = co_await std::move(showing);
    // Comes before the test of self, so the notice shows even if the screen closed while the
    // history dialog was open.
    announce(outcome.notice);
    // A restored version replaces what the editor shows.
    if (!outcome.restored || !*outcome.restored || !self || !self->m_editor)
        co_return;
    QCoro::Task<void> loading = self->m_editor->loadStructuredData(true);
    co_await std::move(loading);
}

void NoteViewEditScreenModel::back()
{
    // On the bottom screen of the stack there is nothing to go back to, and the call does nothing.
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop();
}

} // namespace np
