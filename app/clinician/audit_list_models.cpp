/*
 * Presents loaded audit records to QML through three read-only list models, with two functions
 * that pick a row's icon and tone. Each model shares ownership of the loaded response and finds
 * rows through its at(), which data() and the view model both use. A reset swaps the response
 * between beginResetModel() and endResetModel(), so attached views drop their old rows. Pointers
 * from at() lead into that response and must not be kept across a reset.
 */
#include "app/clinician/audit_list_models.h"

namespace np {

namespace {

// Only icons the application ships: the nearest of them where the usual
// glyph (a link, a globe, a blocked sign) is not among them.
const QString kSuccess = QStringLiteral("success");
const QString kAlert = QStringLiteral("alert");
const QString kInfo = QStringLiteral("info");
const QString kWarning = QStringLiteral("warning");
const QString kNeutral = QStringLiteral("neutral");

} // namespace

// Case does not matter: "LOGIN" and "login" give the same icon. An unknown or empty action falls
// through to the neutral info icon.
AuditIcon activityIcon(const QString &action)
{
    const QString key = action.toLower();
    if (key == QLatin1String("login"))
        return {QStringLiteral("login"), kSuccess};
    if (key == QLatin1String("logout"))
        return {QStringLiteral("logout"), kAlert};
    if (key == QLatin1String("create"))
        return {QStringLiteral("add_circle"), kInfo};
    if (key == QLatin1String("update"))
        return {QStringLiteral("edit"), kWarning};
    if (key == QLatin1String("delete"))
        return {QStringLiteral("delete"), kAlert};
    if (key == QLatin1String("view"))
        return {QStringLiteral("visibility"), kNeutral};
    return {QStringLiteral("info"), kNeutral};
}

// The whole event is compared, not its beginning, so "download_public" gets its own warning tone
// and is not taken for "download". Other events get the neutral document icon.
AuditIcon exportEventIcon(const QString &event)
{
    const QString key = event.toLower();
    if (key == QLatin1String("sign"))
        return {QStringLiteral("share"), kInfo};
    if (key == QLatin1String("download"))
        return {QStringLiteral("download"), kSuccess};
    if (key == QLatin1String("download_public"))
        return {QStringLiteral("open_in_browser"), kWarning};
    if (key == QLatin1String("denied"))
        return {QStringLiteral("lock"), kAlert};
    return {QStringLiteral("description"), kNeutral};
}

// ---- Activity ----------------------------------------------------------------

AuditActivityListModel::AuditActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// The list must be a member of the same data object, because the model keeps it as a plain pointer
// and relies on the shared data to keep it alive. This is how one class serves both the system's
// list and the user's own.
void AuditActivityListModel::reset(std::shared_ptr<const AuditDashboardData> data,
                                   const QList<UserActivity> *list)
{
    beginResetModel();
    m_data = std::move(data);
    // Tests the member because the parameter has just been moved from. Null data clears the list
    // whatever pointer came with it.
    m_rows = m_data ? list : nullptr;
    endResetModel();
}

// Returns null before the first load and for a row out of range, including the -1 of an invalid
// index, so data() needs no check of its own.
const UserActivity *AuditActivityListModel::at(int row) const
{
    if (m_rows == nullptr || row < 0 || row >= m_rows->size())
        return nullptr;
    return &m_rows->at(row);
}

int AuditActivityListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() || m_rows == nullptr ? 0 : int(m_rows->size());
}

QVariant AuditActivityListModel::data(const QModelIndex &index, int role) const
{
    const UserActivity *row = at(index.row());
    if (row == nullptr)
        return {};
    switch (role) {
    case TitleRole:
        return row->title();
    case UserNameRole:
        return row->userName;
    case TimeRole:
        return auditListTime(row->createdAt);
    case ResourceRole:
        // Without a type the text is empty, even if an id is present. Type "note" with id 12 gives
        // "note #12", and without an id "note #null".
        if (!row->resourceType)
            return QString();
        return *row->resourceType + QStringLiteral(" #")
               + (row->resourceId ? QString::number(*row->resourceId) : QStringLiteral("null"));
    case IconRole:
        return activityIcon(row->action).icon;
    case ToneRole:
        return activityIcon(row->action).tone;
    default:
        return {};
    }
}

// Delegates bind to these names, so renaming one here means changing the QML that reads it.
QHash<int, QByteArray> AuditActivityListModel::roleNames() const
{
    return {{TitleRole, "title"},       {UserNameRole, "userName"}, {TimeRole, "time"},
            {ResourceRole, "resource"}, {IconRole, "iconName"},     {ToneRole, "tone"}};
}

// ---- Deleted records -----------------------------------------------------------

DeletedRecordListModel::DeletedRecordListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Takes no list pointer, unlike the activity model, since the rows are always the data's
// deletedRecords. Null empties the model.
void DeletedRecordListModel::reset(std::shared_ptr<const AuditDashboardData> data)
{
    beginResetModel();
    m_data = std::move(data);
    endResetModel();
}

const DeletedRecord *DeletedRecordListModel::at(int row) const
{
    if (!m_data || row < 0 || row >= m_data->deletedRecords.size())
        return nullptr;
    return &m_data->deletedRecords.at(row);
}

int DeletedRecordListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_data ? 0 : int(m_data->deletedRecords.size());
}

QVariant DeletedRecordListModel::data(const QModelIndex &index, int role) const
{
    const DeletedRecord *row = at(index.row());
    if (row == nullptr)
        return {};
    switch (role) {
    case TitleRole:
        // Table "notes" and record 7 give "notes #7".
        return row->tableName + QStringLiteral(" #") + QString::number(row->recordId);
    case DeletedByRole:
        return row->deletedByName;
    case TimeRole:
        return auditListTime(row->deletedAt);
    case ReasonRole:
        // A missing reason becomes an empty string, so a delegate gets text and not undefined.
        return row->deletionReason.value_or(QString());
    default:
        return {};
    }
}

QHash<int, QByteArray> DeletedRecordListModel::roleNames() const
{
    return {{TitleRole, "title"}, {DeletedByRole, "deletedBy"}, {TimeRole, "time"}, {ReasonRole, "reason"}};
}

// ---- Export audit -------------------------------------------------------------

ExportAuditListModel::ExportAuditListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Works apart from the audit data: the export log arrives in its own response, and null empties
// the list.
void ExportAuditListModel::reset(std::shared_ptr<const ExportAuditResponse> response)
{
    beginResetModel();
    m_response = std::move(response);
    endResetModel();
}

const ExportAuditLog *ExportAuditListModel::at(int row) const
{
    if (!m_response || row < 0 || row >= m_response->data.size())
        return nullptr;
    // The pointer stays good while the response is held, by this model or by the view model's own
    // share.
    return &m_response->data.at(row);
}

int ExportAuditListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_response ? 0 : int(m_response->data.size());
}

QVariant ExportAuditListModel::data(const QModelIndex &index, int role) const
{
    const ExportAuditLog *row = at(index.row());
    if (row == nullptr)
        return {};
    switch (role) {
    case TitleRole:
        // Event "sign" with format "pdf" reads "SIGN - PDF".
        return row->event.toUpper() + QStringLiteral(" - ") + row->format.toUpper();
    case NoteIdRole:
        return QString::number(row->noteId);
    case TimeRole:
        return auditListTime(row->exportedAt);
    case UserIdRole:
        // No user id gives an empty string, which stays distinct from an id of 0, shown as "0".
        return row->userId ? QString::number(*row->userId) : QString();
    case IpRole:
        return row->ipAddress.value_or(QString());
    case ClinicalRole:
        // Passed as a bool, not as text, so a delegate can use it directly as a condition.
        return row->includeClinical;
    case IconRole:
        // Looked up from the event each time it is asked for, so icon and tone come from the same
        // table and cannot disagree.
        return exportEventIcon(row->event).icon;
    case ToneRole:
        return exportEventIcon(row->event).tone;
    default:
        return {};
    }
}

QHash<int, QByteArray> ExportAuditListModel::roleNames() const
{
    return {{TitleRole, "title"},  {NoteIdRole, "noteId"},     {TimeRole, "time"},     {UserIdRole, "userId"},
            {IpRole, "ipAddress"}, {ClinicalRole, "clinical"}, {IconRole, "iconName"}, {ToneRole, "tone"}};
}

} // namespace np
