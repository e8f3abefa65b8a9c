#pragma once

#include "app/clinician/audit_records.h"
#include "app/exports/export_audit_service.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

// The icon and tone of an audit action ("login", "delete", …, compared in
// lower case) or of an export event ("sign", "download", …). Tones are
// "success", "alert", "info", "warning" and "neutral"; the screen turns
// them into theme colours.
struct AuditIcon {
    QString icon;
    QString tone;
};
AuditIcon activityIcon(const QString &action);
AuditIcon exportEventIcon(const QString &event);

// Rows of activity (the system's or the user's own) for a lazy list: the
// texts of a row are made only when a delegate asks for them.
class AuditActivityListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the audit dashboard")

public:
    enum Role {
        TitleRole = Qt::UserRole + 1, // description, or else the action
        UserNameRole,
        TimeRole,     // "MMM dd, yyyy HH:mm"
        ResourceRole, // "type #id", empty without a resource type
        IconRole,
        ToneRole,
    };

    explicit AuditActivityListModel(QObject *parent = nullptr);

    // The rows of `list` inside `data`, which the model keeps alive.
    void reset(std::shared_ptr<const AuditDashboardData> data, const QList<UserActivity> *list);
    const UserActivity *at(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::shared_ptr<const AuditDashboardData> m_data;
    const QList<UserActivity> *m_rows = nullptr;
};

class DeletedRecordListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the audit dashboard")

public:
    enum Role {
        TitleRole = Qt::UserRole + 1, // "table #id"
        DeletedByRole,
        TimeRole,
        ReasonRole, // empty without a reason
    };

    explicit DeletedRecordListModel(QObject *parent = nullptr);

    void reset(std::shared_ptr<const AuditDashboardData> data);
    const DeletedRecord *at(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::shared_ptr<const AuditDashboardData> m_data;
};

class ExportAuditListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the audit dashboard")

public:
    enum Role {
        TitleRole = Qt::UserRole + 1, // "EVENT - FORMAT"
        NoteIdRole,
        TimeRole,
        UserIdRole, // empty when none
        IpRole,     // empty when none
        ClinicalRole,
        IconRole,
        ToneRole,
    };

    explicit ExportAuditListModel(QObject *parent = nullptr);

    void reset(std::shared_ptr<const ExportAuditResponse> response);
    const ExportAuditLog *at(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::shared_ptr<const ExportAuditResponse> m_response;
};

} // namespace np
