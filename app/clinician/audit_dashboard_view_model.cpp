/*
 * Fetches the audit trail and then the export log in a coroutine, hands the results to the list
 * models, and runs the dialogs that show a row or ask before restoring one. A load starts on
 * attaching, on refresh and after a successful restore. It takes a new generation number and
 * captures the identity it runs for, and checks both after a wait before touching the view model.
 * Before attaching and after detaching, loads, restores and row dialogs do nothing. A failed load
 * becomes the error text, a failed restore a snack bar.
 */
#include "app/clinician/audit_dashboard_view_model.h"

#include "app/clinician/audit_service.h"
#include "app/identity/auth_identity_binding.h"
#include "app/identity/identity_registry.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/session/authorized_client.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QSet>
#include <QVariantMap>

namespace np {

namespace {

const QString kLoadContext = QStringLiteral("Error loading audit data");
const QString kRestoreContext = QStringLiteral("Failed to restore record");
const QString kRestored = QStringLiteral("Record restored successfully");
constexpr int kRecentRows = 5;

// Gives the plain functions below a finished task to return when nothing is mounted, so their
// callers can await or spawn the result either way.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

// The person and clinical workspace a piece of work was started for.
struct WorkOwner {
    AuthIdentityBinding identity;
    ClinicalWorkspaceBindingPtr workspace;

    static WorkOwner capture(const IdentityRegistry &registry)
    {
        return {registry.captureIdentityBinding(), registry.clinicalWorkspaceBinding()};
    }
    // A workspace is compared only if one was bound at capture; work begun without one depends on
    // the identity alone.
    bool isCurrent(const IdentityRegistry &registry) const
    {
        if (!registry.isCurrentIdentity(identity))
            return false;
        return !workspace || registry.isClinicalOwnerCurrent(identity, workspace);
    }
};

QString optionalNumber(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

} // namespace

// The models are children of the view model and live as long as it does. Loads refill them and
// never replace them, which is what lets their properties be CONSTANT.
AuditDashboardViewModel::AuditDashboardViewModel(QObject *parent)
    : QObject(parent)
    , m_systemActivity(new AuditActivityListModel(this))
    , m_userActivity(new AuditActivityListModel(this))
    , m_deletedRecords(new DeletedRecordListModel(this))
    , m_exportLogs(new ExportAuditListModel(this))
{
}

AuditDashboardViewModel::~AuditDashboardViewModel()
{
    detach();
}

QUrl AuditDashboardViewModel::activityDetailsDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/AuditActivityDetailsDialog.qml"));
}

QUrl AuditDashboardViewModel::deletedRecordDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/DeletedRecordDetailsDialog.qml"));
}

QUrl AuditDashboardViewModel::restoreDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/RestoreRecordDialog.qml"));
}

QUrl AuditDashboardViewModel::exportLogDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/ExportLogDetailsDialog.qml"));
}

void AuditDashboardViewModel::classBegin() {}

void AuditDashboardViewModel::componentComplete()
{
    // An engine without a container leaves the view model unattached, still in its initial loading
    // state.
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void AuditDashboardViewModel::attach(ProviderContainer &container)
{
    // A second attach is ignored: the first container stays and no extra load starts.
    if (m_mounted)
        return;
    m_container = &container;
    m_registry = container.read(identityRegistryProvider);
    // Must be set before the load is spawned, because loadDashboardData() returns at once while
    // unmounted.
    m_mounted = true;
    spawn(loadDashboardData());
}

// Repeated calls are harmless, so the destructor can run this after an explicit detach. Raising
// the generation keeps old loads stale even if attach() runs again: a load numbered 3 is passed by
// detach at 4, and the next attach loads as 5, so the answer to 3 is dropped.
void AuditDashboardViewModel::detach()
{
    if (!m_mounted)
        return;
    m_mounted = false;
    ++m_loadGeneration;
}

bool AuditDashboardViewModel::stillCurrent(quint64 generation) const
{
    return m_mounted && generation == m_loadGeneration;
}

QVariantList AuditDashboardViewModel::recentActivity() const
{
    QVariantList rows;
    if (!m_data)
        return rows;
    // Both bounds are needed: a trail with three entries gives three rows, one with eight gives
    // the first five.
    for (qsizetype i = 0; i < m_data->systemActivity.size() && i < kRecentRows; ++i) {
        const UserActivity &row = m_data->systemActivity.at(i);
        const AuditIcon icon = activityIcon(row.action);
        rows << QVariantMap{{QStringLiteral("title"), row.title()},
                            {QStringLiteral("userName"), row.userName},
                            {QStringLiteral("time"), auditShortTime(row.createdAt)},
                            {QStringLiteral("iconName"), icon.icon},
                            {QStringLiteral("tone"), icon.tone}};
    }
    return rows;
}

// Names are compared exactly, so rows by "Ann", "Bo" and "Ann" count 2, while "ann" would add a
// third. Rows with an empty name count together as one user.
int AuditDashboardViewModel::activeUsersCount(const QList<UserActivity> &rows)
{
    QSet<QString> names;
    for (const UserActivity &row : rows)
        names.insert(row.userName);
    return int(names.size());
}

// Leaves m_data and the lists alone, so after a failed refresh the rows of the last good load are
// still there beside the error.
void AuditDashboardViewModel::setError(std::optional<QString> text)
{
    m_errorText = std::move(text);
    m_loading = false;
    emit changed();
}

// The data must not be null, since its rows are counted here; the export model accepts a null
// response. All state is in place before the single changed() signal, so bindings that read
// several properties see one consistent load.
void AuditDashboardViewModel::showLoaded(std::shared_ptr<const AuditDashboardData> data,
                                         std::shared_ptr<const ExportAuditResponse> exports)
{
    m_data = std::move(data);
    m_exports = std::move(exports);
    m_activeUsers = activeUsersCount(m_data->systemActivity);
    // The list pointer points into m_data, so the shared pointer goes with it to keep the rows
    // alive for as long as the model uses them.
    m_systemActivity->reset(m_data, &m_data->systemActivity);
    m_userActivity->reset(m_data, &m_data->userActivity);
    m_deletedRecords->reset(m_data);
    m_exportLogs->reset(m_exports);
    m_errorText.reset();
    m_loading = false;
    emit changed();
}

QCoro::Task<void> AuditDashboardViewModel::loadDashboardData()
{
    if (!m_mounted)
        return nothingToDo();
    // Makes every earlier load stale before this one starts: if load 1 is still waiting when
    // refresh begins load 2, the answer to 1 no longer matches and is dropped.
    const quint64 generation = ++m_loadGeneration;
    m_errorText.reset();
    m_loading = true;
    emit changed();
    // The coroutine is a lambda without captures that takes all it needs as parameters. Parameters
    // are copied into the coroutine's frame, while captures would die with the temporary lambda at
    // the first suspension. The QPointer turns null if the view model is destroyed during a wait.
    return [](Self self, ProviderContainer *container, std::shared_ptr<IdentityRegistry> registry,
              quint64 generation) -> QCoro::Task<void> {
        // Captured before the first wait, so it names whoever the requests are sent for and not
        // whoever is signed in when they return.
        const WorkOwner owner = WorkOwner::capture(*registry);
        std::exception_ptr failure;
        std::shared_ptr<const AuditDashboardData> data;
        std::shared_ptr<const ExportAuditResponse> exports;
        try {
            AuditService audit(*container->read(authorizedClientProvider));
            QCoro::Task<AuditDashboardData> loading = audit.getDashboardData();
            data = std::make_shared<const AuditDashboardData>(co_await std::move(loading));
            // Checked between the requests as well, so a stale load sends no second one and does
            // not touch the container after the screen has gone.
            if (!self || !self->stillCurrent(generation) || !owner.isCurrent(*registry))
                co_return;
            ExportAuditService exportAudit(*container->read(authorizedClientProvider));
            QCoro::Task<ExportAuditResponse> logs = exportAudit.getExportAuditLogs();
            // Nothing is shown until both answers are here. If this request throws, the audit
            // trail just fetched is discarded too and the load counts as failed.
            exports = std::make_shared<const ExportAuditResponse>(co_await std::move(logs));
        } catch (...) {
            // Kept and not reported here, so that the check below comes first and a stale load's
            // failure stays silent.
            failure = std::current_exception();
        }
        // A stale answer ends here without a word.
        if (!self || !self->stillCurrent(generation) || !owner.isCurrent(*registry))
            co_return;
        if (failure)
            self->setError(sanitizeErrorForDisplay(failure, kLoadContext));
        else
            self->showLoaded(std::move(data), std::move(exports));
    }(Self(this), m_container, m_registry, generation);
}

void AuditDashboardViewModel::refresh()
{
    spawn(loadDashboardData());
}

void AuditDashboardViewModel::goBack()
{
    // The canPop() check keeps the bottom page on the stack.
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop();
}

QCoro::Task<void> AuditDashboardViewModel::restoreRecord(QString tableName, qint64 recordId)
{
    if (!m_mounted)
        return nothingToDo();
    // Built like the load above: no captures, all state in parameters, and a guarded pointer to
    // the view model.
    return [](Self self, ProviderContainer *container, std::shared_ptr<IdentityRegistry> registry,
              QString tableName, qint64 recordId) -> QCoro::Task<void> {
        const WorkOwner owner = WorkOwner::capture(*registry);
        std::exception_ptr failure;
        try {
            AuditService audit(*container->read(authorizedClientProvider));
            QCoro::Task<bool> restoring = audit.restoreRecord(tableName, recordId);
            co_await std::move(restoring);
        } catch (...) {
            failure = std::current_exception();
        }
        // Tests m_mounted and not the generation: a refresh started during the restore raises the
        // generation, but the user must still be told how the restore ended.
        if (!self || !self->m_mounted || !owner.isCurrent(*registry))
            co_return;
        AppNavigator *navigator = appNavigatorKey();
        if (failure) {
            if (navigator != nullptr)
                navigator->showSnackBar(sanitizeErrorForDisplay(failure, kRestoreContext),
                                        AppNavigator::SnackBarKind::Error);
            co_return;
        }
        if (navigator != nullptr)
            navigator->showSnackBar(kRestored, AppNavigator::SnackBarKind::Success);
        // Awaited, so the returned task ends only after the reload that follows the restore has
        // finished or gone stale.
        co_await self->loadDashboardData();
    }(Self(this), m_container, m_registry, std::move(tableName), recordId);
}

// ---- Dialogs -----------------------------------------------------------------

QStringList AuditDashboardViewModel::activityDetailLines(const UserActivity &activity)
{
    QStringList lines{QStringLiteral("Action: ") + activity.action,
                      QStringLiteral("User: ") + activity.userName,
                      QStringLiteral("Time: ") + auditDialogTime(activity.createdAt)};
    // Absent optional fields add no line, so the result has from three to seven lines.
    if (activity.resourceType)
        lines << QStringLiteral("Resource Type: ") + *activity.resourceType;
    if (activity.resourceId)
        lines << QStringLiteral("Resource ID: ") + optionalNumber(activity.resourceId);
    if (activity.description)
        lines << QStringLiteral("Description: ") + *activity.description;
    if (activity.ipAddress)
        lines << QStringLiteral("IP Address: ") + *activity.ipAddress;
    return lines;
}

QStringList AuditDashboardViewModel::deletedRecordLines(const DeletedRecord &record)
{
    QStringList lines{QStringLiteral("Table: ") + record.tableName,
                      QStringLiteral("Record ID: ") + QString::number(record.recordId),
                      QStringLiteral("Deleted by: ") + record.deletedByName,
                      QStringLiteral("Time: ") + auditDialogTime(record.deletedAt)};
    if (record.deletionReason)
        lines << QStringLiteral("Reason: ") + *record.deletionReason;
    return lines;
}

QStringList AuditDashboardViewModel::exportLogLines(const ExportAuditLog &log)
{
    QStringList lines{
        QStringLiteral("Event: ") + log.event, QStringLiteral("Note ID: ") + QString::number(log.noteId),
        QStringLiteral("Format: ") + log.format, QStringLiteral("Time: ") + auditDialogTime(log.exportedAt)};
    if (log.userId)
        lines << QStringLiteral("User ID: ") + QString::number(*log.userId);
    if (log.signerUserId)
        lines << QStringLiteral("Signer User ID: ") + QString::number(*log.signerUserId);
    if (log.filename)
        lines << QStringLiteral("Filename: ") + *log.filename;
    // Written for both values, unlike the optional fields around it, so the shortest result has
    // five lines and the fullest thirteen.
    lines << QStringLiteral("Clinical Data: ")
                 + (log.includeClinical ? QStringLiteral("Included") : QStringLiteral("Not included"));
    if (log.ipAddress)
        lines << QStringLiteral("IP Address: ") + *log.ipAddress;
    if (log.userAgent)
        lines << QStringLiteral("User Agent: ") + *log.userAgent;
    if (log.referrer)
        lines << QStringLiteral("Referrer: ") + *log.referrer;
    if (log.linkUid)
        lines << QStringLiteral("Link UID: ") + *log.linkUid;
    if (log.expiresAt)
        lines << QStringLiteral("Expires: ") + auditDialogTime(*log.expiresAt);
    return lines;
}

void AuditDashboardViewModel::openActivityDetails(bool ownActivity, int row)
{
    // at() gives null for a row out of range, for example when the list was reset to fewer rows
    // after the tap.
    const UserActivity *activity = (ownActivity ? m_userActivity : m_systemActivity)->at(row);
    AppNavigator *navigator = appNavigatorKey();
    if (activity == nullptr || navigator == nullptr || !m_mounted)
        return;
    // The lines are built as text before the dialog opens, so a reload that replaces the records
    // cannot change or invalidate what it shows.
    spawn(navigator->showDialog(activityDetailsDialogUrl(),
                                {{QStringLiteral("lines"), activityDetailLines(*activity)}}));
}

void AuditDashboardViewModel::openExportLog(int row)
{
    const ExportAuditLog *log = m_exportLogs->at(row);
    AppNavigator *navigator = appNavigatorKey();
    if (log == nullptr || navigator == nullptr || !m_mounted)
        return;
    spawn(navigator->showDialog(exportLogDialogUrl(), {{QStringLiteral("lines"), exportLogLines(*log)}}));
}

void AuditDashboardViewModel::openDeletedRecord(int row)
{
    const DeletedRecord *record = m_deletedRecords->at(row);
    // The navigator is not checked here because askThenRestore() does that itself.
    if (record == nullptr || !m_mounted)
        return;
    // The record's data becomes text only now, for the one record shown.
    spawn(askThenRestore(Self(this), deletedRecordDialogUrl(),
                         {{QStringLiteral("lines"), deletedRecordLines(*record)},
                          {QStringLiteral("dataText"), record->deletedDataText()}},
                         record->tableName, record->recordId));
}

void AuditDashboardViewModel::confirmRestore(int row)
{
    const DeletedRecord *record = m_deletedRecords->at(row);
    if (record == nullptr || !m_mounted)
        return;
    // The two-argument arg() fills both places in one pass, so a table name that contains "%2" is
    // left as it is. Table "notes" and record 7 ask to restore "notes #7".
    const QString message = QStringLiteral("Are you sure you want to restore %1 #%2?")
                                .arg(record->tableName, QString::number(record->recordId));
    spawn(askThenRestore(Self(this), restoreDialogUrl(), {{QStringLiteral("message"), message}},
                         record->tableName, record->recordId));
}

// Static, with a guarded pointer, because the view model may be destroyed while the dialog is
// open. The table name and id are taken by value, since a reload in the meantime can free the
// record they came from.
QCoro::Task<void> AuditDashboardViewModel::askThenRestore(Self self, QUrl dialog, QVariantMap properties,
                                                          QString tableName, qint64 recordId)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    QCoro::Task<QVariant> asking = navigator->showDialog(dialog, properties);
    const QVariant answer = co_await std::move(asking);
    // Only a real boolean true restores. A dialog closed without an answer gives no bool, and a
    // string such as "true" is refused as well.
    const bool restore = answer.metaType() == QMetaType::fromType<bool>() && answer.toBool();
    if (!restore || !self)
        co_return;
    // restoreRecord() checks again that the view model is mounted, which covers a detach while the
    // dialog was open.
    co_await self->restoreRecord(std::move(tableName), recordId);
}

} // namespace np
