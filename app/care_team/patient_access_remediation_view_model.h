#pragma once

#include "app/care_team/admin_patient_access_service.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class ProviderContainer;

// The listed assignments, in server order, with the texts their cards show.
// A returned assignment replaces its rows in place: the cards stay, and so
// does the keyboard on the button that was pressed.
class PatientAccessAssignmentListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the remediation screen's view-model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        AssignmentIdRole = Qt::UserRole + 1,
        PractitionerNameRole,
        NuccDisplayRole,
        PractitionerRoleIdRole,
        AccessModeRole,
        CutoffTextRole,
        AssignedTextRole,
        ReasonTextRole,
        RestrictedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<AdminPatientAccessAssignment> &assignments() const { return m_rows; }
    void replaceAll(QList<AdminPatientAccessAssignment> rows);
    // Every row with the same id takes `assignment`; none matching, nothing changes.
    void upsert(const AdminPatientAccessAssignment &assignment);

    // An ISO-8601 date-time in local time as "MMM d, yyyy h:mm a" of the
    // default locale; any other text as it is.
    static QString formatDate(const QString &text);

signals:
    void countChanged();

private:
    QList<AdminPatientAccessAssignment> m_rows;
};

// What the "Restrict assignment" dialog is filled in with; it lives as long
// as the one action it was opened for.
class PatientAccessRestrictForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for each restriction by the remediation screen")
    Q_PROPERTY(bool useBackdatedCutoff MEMBER useBackdatedCutoff NOTIFY changed)
    Q_PROPERTY(QString cutoff MEMBER cutoff NOTIFY changed)
    Q_PROPERTY(QString reasonCode MEMBER reasonCode NOTIFY changed)

public:
    using QObject::QObject;

    bool useBackdatedCutoff = false;
    // Kept while the box is unticked, and sent all the same.
    QString cutoff;
    QString reasonCode;

signals:
    void changed();
};

// What the "Reassign access" dialog is filled in with.
class PatientAccessReassignForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made for each reassignment by the remediation screen")
    Q_PROPERTY(QString targetRoleId MEMBER targetRoleId NOTIFY changed)
    Q_PROPERTY(QString relationshipCode MEMBER relationshipCode NOTIFY changed)

public:
    using QObject::QObject;

    QString targetRoleId;
    QString relationshipCode = QStringLiteral("primary-care");

signals:
    void changed();
};

// The support tool that corrects clinicians' access to one patient: lists
// the patient's assignments and restricts, restores or reassigns one of
// them, each request with the audit reason and ticket of the form. Only a
// list request checks the form first; actions leave their judgement to the
// server. Every outcome is one message under the form; nothing is retried
// on its own.
//
// A list request and actions on different assignments may overlap: one busy
// mark follows the latest action and the end of any action clears it; the
// last answer to arrive decides the list and the message.
class PatientAccessRemediationViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString patientIdentifier READ patientIdentifier WRITE setPatientIdentifier NOTIFY formChanged)
    Q_PROPERTY(QString auditReason READ auditReason WRITE setAuditReason NOTIFY formChanged)
    Q_PROPERTY(QString auditTicket READ auditTicket WRITE setAuditTicket NOTIFY formChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString busyAssignmentId READ busyAssignmentId NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY stateChanged)
    Q_PROPERTY(np::PatientAccessAssignmentListModel *assignments READ assignmentModel CONSTANT)

public:
    explicit PatientAccessRemediationViewModel(QObject *parent = nullptr);
    ~PatientAccessRemediationViewModel() override;

    // One made by QML attaches to its engine's container when it is complete.
    void attach(ProviderContainer &container);
    void classBegin() override {}
    void componentComplete() override;

    const QString &patientIdentifier() const { return m_patientIdentifier; }
    const QString &auditReason() const { return m_auditReason; }
    const QString &auditTicket() const { return m_auditTicket; }
    void setPatientIdentifier(const QString &value);
    void setAuditReason(const QString &value);
    void setAuditTicket(const QString &value);

    bool loading() const { return m_loading; }
    QString busyAssignmentId() const { return m_busyAssignmentId.value_or(QString()); }
    QString message() const { return m_message.value_or(QString()); }
    bool hasMessage() const { return m_message.has_value(); }
    PatientAccessAssignmentListModel *assignmentModel() { return &m_assignments; }

    // The form's first problem as its message, or none: the identifier, then
    // the reason (at least 20 units as it goes on the wire), then the ticket.
    std::optional<QString> validateInputs() const;

    // Each runs to its end; the screen's buttons spawn them.
    QCoro::Task<void> loadAssignments();
    QCoro::Task<void> restrictAssignment(QString assignmentId);
    QCoro::Task<void> unrestrictAssignment(QString assignmentId);
    QCoro::Task<void> reassign(QString assignmentId);

    Q_INVOKABLE void requestLoad();
    Q_INVOKABLE void requestRestrict(const QString &assignmentId);
    Q_INVOKABLE void requestUnrestrict(const QString &assignmentId);
    Q_INVOKABLE void requestReassign(const QString &assignmentId);

    static constexpr int minimumReasonLength = 20;

signals:
    void formChanged();
    void stateChanged();

private:
    using Self = QPointer<PatientAccessRemediationViewModel>;

    static QCoro::Task<void> load(Self self);
    static QCoro::Task<void> restrict(Self self, QString assignmentId);
    static QCoro::Task<void> unrestrict(Self self, QString assignmentId);
    static QCoro::Task<void> reassignAccess(Self self, QString assignmentId);
    // One change to an assignment: the server's copy of it afterwards, or
    // none when the list has to be read again.
    using AssignmentChange = std::function<QCoro::Task<std::optional<AdminPatientAccessAssignment>>(
        AdminPatientAccessService &service, QString reason, QString ticket)>;
    // Marks the assignment busy, sends the change with the audit texts as
    // they stand, and reports the outcome in one of the two sentences.
    static QCoro::Task<void> applyChange(Self self, QString assignmentId, AssignmentChange change,
                                         QString done, QString failed);

    std::shared_ptr<AdminPatientAccessService> service() const;
    void setLoading(bool value);
    void setBusy(std::optional<QString> assignmentId);
    void setMessage(std::optional<QString> text);

    ProviderContainer *m_container = nullptr;
    QString m_patientIdentifier;
    QString m_auditReason;
    QString m_auditTicket;
    bool m_loading = false;
    std::optional<QString> m_busyAssignmentId;
    std::optional<QString> m_message;
    PatientAccessAssignmentListModel m_assignments;
};

} // namespace np
