#pragma once

#include "app/clinician/audit_list_models.h"
#include "app/clinician/audit_records.h"
#include "app/exports/export_audit_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;
class ProviderContainer;

// The audit dashboard: loads the audit trail and the export audit log,
// keeps them for the five tabs' lazy lists, opens the details dialogs and
// restores deleted records. Loads are numbered: only the newest one's
// outcome is shown, and nothing is shown once the screen is gone or another
// person (or clinical workspace) is signed in.
class AuditDashboardViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasData READ hasData NOTIFY changed)
    Q_PROPERTY(int totalSystemActivities READ totalSystemActivities NOTIFY changed)
    Q_PROPERTY(int totalDeletedRecords READ totalDeletedRecords NOTIFY changed)
    Q_PROPERTY(int totalUserActivities READ totalUserActivities NOTIFY changed)
    Q_PROPERTY(int activeUsersCount READ activeUsersCount NOTIFY changed)
    // The first five system activity rows: maps with "title", "userName",
    // "time" ("MMM dd, HH:mm"), "iconName" and "tone".
    Q_PROPERTY(QVariantList recentActivity READ recentActivity NOTIFY changed)
    Q_PROPERTY(np::AuditActivityListModel *systemActivity READ systemActivity CONSTANT)
    Q_PROPERTY(np::AuditActivityListModel *userActivity READ userActivity CONSTANT)
    Q_PROPERTY(np::DeletedRecordListModel *deletedRecords READ deletedRecords CONSTANT)
    Q_PROPERTY(np::ExportAuditListModel *exportLogs READ exportLogs CONSTANT)

public:
    explicit AuditDashboardViewModel(QObject *parent = nullptr);
    ~AuditDashboardViewModel() override;

    // Starts loading; one made by QML attaches to its engine's container
    // when it is complete.
    void attach(ProviderContainer &container);
    // The screen is gone: running work shows nothing more.
    void detach();

    void classBegin() override;
    void componentComplete() override;

    bool loading() const { return m_loading; }
    bool errorShown() const { return m_errorText.has_value(); }
    QString errorText() const { return m_errorText.value_or(QString()); }
    bool hasData() const { return m_data != nullptr; }
    int totalSystemActivities() const { return m_data ? m_data->summary.totalSystemActivities : 0; }
    int totalDeletedRecords() const { return m_data ? m_data->summary.totalDeletedRecords : 0; }
    int totalUserActivities() const { return m_data ? m_data->summary.totalUserActivities : 0; }
    int activeUsersCount() const { return m_activeUsers; }
    QVariantList recentActivity() const;
    AuditActivityListModel *systemActivity() const { return m_systemActivity; }
    AuditActivityListModel *userActivity() const { return m_userActivity; }
    DeletedRecordListModel *deletedRecords() const { return m_deletedRecords; }
    ExportAuditListModel *exportLogs() const { return m_exportLogs; }

    // The number of distinct user names among the system activity rows.
    static int activeUsersCount(const QList<UserActivity> &rows);

    // What a finished load draws: the lists take the records as they are
    // and make a row's texts only when a delegate asks for them.
    void showLoaded(std::shared_ptr<const AuditDashboardData> data,
                    std::shared_ptr<const ExportAuditResponse> exports);

    // Loads the dashboard, then the export log; done when both are. Never fails.
    QCoro::Task<void> loadDashboardData();
    // Restores the record; on success says so and loads again.
    QCoro::Task<void> restoreRecord(QString tableName, qint64 recordId);

    // The refresh button and "Retry".
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void goBack();
    // A tapped activity row: of the system's list, or of the user's own.
    Q_INVOKABLE void openActivityDetails(bool ownActivity, int row);
    // A tapped deleted record: its details, whose "Restore" restores it.
    Q_INVOKABLE void openDeletedRecord(int row);
    // A record's restore button: asks first.
    Q_INVOKABLE void confirmRestore(int row);
    Q_INVOKABLE void openExportLog(int row);

    // The dialogs' texts, line by line, as they show them.
    static QStringList activityDetailLines(const UserActivity &activity);
    static QStringList deletedRecordLines(const DeletedRecord &record);
    static QStringList exportLogLines(const ExportAuditLog &log);

    static QUrl activityDetailsDialogUrl();
    static QUrl deletedRecordDialogUrl();
    static QUrl restoreDialogUrl();
    static QUrl exportLogDialogUrl();

signals:
    void changed();

private:
    using Self = QPointer<AuditDashboardViewModel>;

    void setError(std::optional<QString> text);
    bool stillCurrent(quint64 generation) const;

    static QCoro::Task<void> askThenRestore(Self self, QUrl dialog, QVariantMap properties, QString tableName,
                                            qint64 recordId);

    ProviderContainer *m_container = nullptr;
    std::shared_ptr<IdentityRegistry> m_registry;
    bool m_mounted = false;
    bool m_loading = true;
    std::optional<QString> m_errorText;
    std::shared_ptr<const AuditDashboardData> m_data;
    std::shared_ptr<const ExportAuditResponse> m_exports;
    int m_activeUsers = 0;
    quint64 m_loadGeneration = 0;
    AuditActivityListModel *m_systemActivity;
    AuditActivityListModel *m_userActivity;
    DeletedRecordListModel *m_deletedRecords;
    ExportAuditListModel *m_exportLogs;
};

} // namespace np
