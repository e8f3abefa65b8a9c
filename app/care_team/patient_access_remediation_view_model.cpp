/*
 * Drives the screen that lists one patient's access assignments and restricts, restores or
 * reassigns them through the admin service. The request methods called from QML spawn coroutines,
 * whose bodies are static functions holding a QPointer to the view-model, so that one destroyed
 * during a wait is noticed before it is touched again. Restricting and reassigning first wait for
 * a dialog; the three changes then meet in applyChange, which sends the change and either replaces
 * the listed row or has load read the list again. attach must have stored the container
 * beforehand: without it a load or a change ends silently.
 */
#include "app/care_team/patient_access_remediation_view_model.h"

#include "app/net/api_request.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/session/session_expired_exception.h"
#include "app/ui/app_navigator.h"
#include "app/ui/date_formats.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/iso_instant.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QUrl>

#include <utility>

namespace np {

namespace {

const QUrl kRestrictDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/RestrictAssignmentDialog.qml"));
const QUrl kReassignDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/ReassignAccessDialog.qml"));

// Messages under the form; the contexts go before the sanitised failure.
const QString kNoAssignments = QStringLiteral("No assignments found for this patient.");
const QString kSessionExpired = QStringLiteral("Session expired. Please sign in again.");
const QString kLoadFailed = QStringLiteral("Failed to load assignments");
const QString kRestricted = QStringLiteral("Restriction applied successfully.");
const QString kRestrictFailed = QStringLiteral("Failed to restrict assignment");
const QString kUnrestricted = QStringLiteral("Full access restored successfully.");
const QString kUnrestrictFailed = QStringLiteral("Failed to unrestrict assignment");
const QString kReassigned = QStringLiteral("Reassignment submitted successfully.");
const QString kReassignFailed = QStringLiteral("Failed to reassign access");
const QString kFormProperty = QStringLiteral("form");

// The type is tested before the value because QVariant::toBool would also turn a non-zero number
// or a text such as "ok" into true. An invalid variant counts as no.
bool answeredYes(const QVariant &answer)
{
    return answer.metaType() == QMetaType::fromType<bool>() && answer.toBool();
}

QString textOr(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

} // namespace

// ---- The list ----------------------------------------------------------------

int PatientAccessAssignmentListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is one of the rows, and rows have no children. The count
    // property reads this with the default, invalid parent.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PatientAccessAssignmentListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const AdminPatientAccessAssignment &row = m_rows.at(index.row());
    switch (role) {
    case AssignmentIdRole:
        return row.id;
    case PractitionerNameRole:
        return row.practitionerName;
    case NuccDisplayRole:
        return row.nuccDisplay;
    case PractitionerRoleIdRole:
        return row.practitionerRoleId;
    case AccessModeRole:
        return row.accessMode;
    case CutoffTextRole:
        // Dates are formatted on each read, so the stored row keeps the server's own text and an
        // absent date goes through formatDate as an empty one.
        return formatDate(textOr(row.accessCutoffAt));
    case AssignedTextRole:
        return formatDate(textOr(row.assignedAt));
    case ReasonTextRole:
        return textOr(row.restrictionReason);
    case RestrictedRole:
        return row.isRestricted();
    default:
        return {};
    }
}

QHash<int, QByteArray> PatientAccessAssignmentListModel::roleNames() const
{
    // QML delegates bind to these names. A new role needs an entry here and a case in data(), or
    // it reads as undefined in the view.
    return {{AssignmentIdRole, "assignmentId"}, {PractitionerNameRole, "practitionerName"},
            {NuccDisplayRole, "nuccDisplay"},   {PractitionerRoleIdRole, "practitionerRoleId"},
            {AccessModeRole, "accessMode"},     {CutoffTextRole, "cutoffText"},
            {AssignedTextRole, "assignedText"}, {ReasonTextRole, "reasonText"},
            {RestrictedRole, "restricted"}};
}

void PatientAccessAssignmentListModel::replaceAll(QList<AdminPatientAccessAssignment> rows)
{
    // Compared before the move, while m_rows still has its old size. Replacing 3 rows by 3 others
    // resets the model but sends no countChanged.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        emit countChanged();
}

void PatientAccessAssignmentListModel::upsert(const AdminPatientAccessAssignment &assignment)
{
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].id != assignment.id)
            continue;
        // The loop runs on after a match: with the id in rows 1 and 4, both are replaced and two
        // dataChanged signals go out. The row count stays as it was.
        m_rows[row] = assignment;
        // No list of roles is given, so views read the whole row again; one change can alter the
        // mode, the cutoff and the reason together.
        emit dataChanged(index(int(row)), index(int(row)));
    }
}

QString PatientAccessAssignmentListModel::formatDate(const QString &text)
{
    const std::optional<QDateTime> parsed = tryParseLenientDateTime(text);
    if (!parsed)
        return text;
    // The conversion to local time comes before formatting: 18:30 UTC is shown as 1:30 in the
    // afternoon on a machine five hours behind UTC.
    return DateFormats::pattern(parsed->toLocalTime(), QStringLiteral("MMM d, yyyy h:mm a"));
}

// ---- The screen ----------------------------------------------------------------

PatientAccessRemediationViewModel::PatientAccessRemediationViewModel(QObject *parent)
    : QObject(parent)
    , m_assignments(this)
{
}

PatientAccessRemediationViewModel::~PatientAccessRemediationViewModel() = default;

// QML calls this once the object's initial properties are set. If no container is found, the
// view-model stays unattached.
void PatientAccessRemediationViewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

// Keeps a plain pointer and takes no ownership, so the container must outlive the requests made
// through this view-model.
void PatientAccessRemediationViewModel::attach(ProviderContainer &container)
{
    m_container = &container;
}

void PatientAccessRemediationViewModel::setPatientIdentifier(const QString &value)
{
    // An unchanged value sends no signal, which keeps a field bound in both directions from
    // answering its own update. The other setters follow the same rule.
    if (value == m_patientIdentifier)
        return;
    m_patientIdentifier = value;
    emit formChanged();
}

void PatientAccessRemediationViewModel::setAuditReason(const QString &value)
{
    if (value == m_auditReason)
        return;
    m_auditReason = value;
    emit formChanged();
}

void PatientAccessRemediationViewModel::setAuditTicket(const QString &value)
{
    if (value == m_auditTicket)
        return;
    m_auditTicket = value;
    emit formChanged();
}

void PatientAccessRemediationViewModel::setLoading(bool value)
{
    if (value == m_loading)
        return;
    m_loading = value;
    emit stateChanged();
}

void PatientAccessRemediationViewModel::setBusy(std::optional<QString> assignmentId)
{
    if (assignmentId == m_busyAssignmentId)
        return;
    m_busyAssignmentId = std::move(assignmentId);
    emit stateChanged();
}

// No message and an empty message differ here, as hasMessage shows, though message() reads the
// same for both. The loading mark, the busy mark and the message share one signal, stateChanged.
void PatientAccessRemediationViewModel::setMessage(std::optional<QString> text)
{
    if (text == m_message)
        return;
    m_message = std::move(text);
    emit stateChanged();
}

// Uses m_container without a test, so a caller must have made sure that it is set. load and
// applyChange call this inside their try blocks, where a provider that throws ends as a message on
// the screen.
std::shared_ptr<AdminPatientAccessService> PatientAccessRemediationViewModel::service() const
{
    return m_container->read(adminPatientAccessServiceProvider);
}

std::optional<QString> PatientAccessRemediationViewModel::validateInputs() const
{
    // Text made of spaces alone counts as missing, in line with load, which trims the identifier
    // before sending it.
    if (m_patientIdentifier.trimmed().isEmpty())
        return QStringLiteral("Patient ID is required.");
    // Counted as it will be sent: line breaks typed into the reason make no
    // length of their own.
    if (auditHeaderText(m_auditReason).size() < minimumReasonLength)
        return QStringLiteral("Audit reason must be at least 20 characters.");
    if (m_auditTicket.trimmed().isEmpty())
        return QStringLiteral("Audit ticket is required.");
    return std::nullopt;
}

// The member function only wraps this in a guarded pointer. The static coroutine keeps that
// pointer in its frame, where it turns null if the view-model is destroyed; a bare this would be
// left dangling.
QCoro::Task<void> PatientAccessRemediationViewModel::loadAssignments()
{
    return load(Self(this));
}

// The id is taken by value so that the coroutine owns its copy; a reference to the caller's string
// could end before the first wait is over.
QCoro::Task<void> PatientAccessRemediationViewModel::restrictAssignment(QString assignmentId)
{
    return restrict(Self(this), std::move(assignmentId));
}

QCoro::Task<void> PatientAccessRemediationViewModel::unrestrictAssignment(QString assignmentId)
{
    return unrestrict(Self(this), std::move(assignmentId));
}

QCoro::Task<void> PatientAccessRemediationViewModel::reassign(QString assignmentId)
{
    return reassignAccess(Self(this), std::move(assignmentId));
}

// QML cannot await a QCoro task, so the task goes to spawn and QML learns the outcome from the
// properties.
void PatientAccessRemediationViewModel::requestLoad()
{
    spawn(loadAssignments());
}

void PatientAccessRemediationViewModel::requestRestrict(const QString &assignmentId)
{
    spawn(restrictAssignment(assignmentId));
}

void PatientAccessRemediationViewModel::requestUnrestrict(const QString &assignmentId)
{
    spawn(unrestrictAssignment(assignmentId));
}

void PatientAccessRemediationViewModel::requestReassign(const QString &assignmentId)
{
    spawn(reassign(assignmentId));
}

QCoro::Task<void> PatientAccessRemediationViewModel::load(Self self)
{
    if (!self || !self->m_container)
        co_return;
    // A form that fails the check sends nothing and leaves the list and the loading mark as they
    // were.
    if (const std::optional<QString> problem = self->validateInputs()) {
        self->setMessage(*problem);
        co_return;
    }
    self->setLoading(true);
    self->setMessage(std::nullopt);
    // These copies live in the coroutine's frame, so the request's arguments stay valid through
    // the wait even if the form is edited or the view-model goes away.
    const QString reason = self->m_auditReason.trimmed();
    const QString ticket = self->m_auditTicket.trimmed();
    const QString patientId = self->m_patientIdentifier.trimmed();
    std::exception_ptr failure;
    QList<AdminPatientAccessAssignment> assignments;
    try {
        const std::shared_ptr<AdminPatientAccessService> service = self->service();
        assignments = co_await service->fetchAssignments(reason, ticket, patientId);
    } catch (...) {
        // Carried out of the handler so that success and failure both pass the test of self below
        // before a member is touched.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // Read before the list is moved away, since its content cannot be relied on afterwards.
        const bool none = assignments.isEmpty();
        self->m_assignments.replaceAll(std::move(assignments));
        self->setMessage(none ? std::optional<QString>(kNoAssignments) : std::nullopt);
    } else if (isSessionExpired(failure)) {
        self->setMessage(kSessionExpired);
    } else {
        // After either kind of failure the rows of the last successful load stay listed.
        self->setMessage(sanitizeErrorForDisplay(failure, kLoadFailed));
    }
    // Switched off last, so whoever reacts to the end of loading finds the list and the message
    // already in place.
    self->setLoading(false);
}

// The caller must have checked self and its container, as both are used here without a test. The
// form is read at this point, after any dialog has closed, and is not validated.
QCoro::Task<void> PatientAccessRemediationViewModel::applyChange(Self self, QString assignmentId,
                                                                 AssignmentChange change, QString done,
                                                                 QString failed)
{
    self->setBusy(assignmentId);
    self->setMessage(std::nullopt);
    const QString reason = self->m_auditReason.trimmed();
    const QString ticket = self->m_auditTicket.trimmed();
    std::exception_ptr failure;
    std::optional<AdminPatientAccessAssignment> updated;
    try {
        const std::shared_ptr<AdminPatientAccessService> service = self->service();
        // The change may be a coroutine lambda, which reaches its captures through the function
        // object. That object is a parameter held in this frame, and the service is held by a
        // local, so both outlast the wait.
        QCoro::Task<std::optional<AdminPatientAccessAssignment>> sending = change(*service, reason, ticket);
        updated = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->setMessage(sanitizeErrorForDisplay(failure, failed));
    } else if (updated) {
        // If the row has meanwhile left the list, nothing is replaced, but the success message is
        // still set.
        self->m_assignments.upsert(*updated);
        self->setMessage(done);
    } else {
        // The new assignment is the server's to list: the list is read
        // again with the form as it stands now.
        co_await load(self);
        // load has left its own message or none; the sentence for the finished change replaces it.
        // self is tested again because load was another wait.
        if (self)
            self->setMessage(done);
    }
    // Cleared last, so that the busy mark also covers the second read of the list.
    if (self)
        self->setBusy(std::nullopt);
}

QCoro::Task<void> PatientAccessRemediationViewModel::restrict(Self self, QString assignmentId)
{
    // Container and navigator are checked before the dialog opens, so nobody fills in a form that
    // could not be sent.
    AppNavigator *navigator = appNavigatorKey();
    if (!self || !self->m_container || navigator == nullptr)
        co_return;
    // The dialog's inputs, for this one action.
    auto form = std::make_unique<PatientAccessRestrictForm>();
    // The dialog gets a bare pointer and writes its inputs through the form's properties. The
    // coroutine's frame owns the form and keeps it until the action ends.
    const QVariantMap properties{{kFormProperty, QVariant::fromValue(form.get())}};
    QCoro::Task<QVariant> asking = navigator->showDialog(kRestrictDialog, properties);
    const QVariant answer = co_await std::move(asking);
    // Without a clear yes the action ends here, before the busy mark or the message has changed.
    if (!answeredYes(answer) || !self)
        co_return;
    const bool backdate = form->useBackdatedCutoff;
    const QString cutoff = form->cutoff.trimmed();
    const QString reasonCode = form->reasonCode.trimmed();
    QCoro::Task<void> applying = applyChange(
        self, assignmentId,
        [assignmentId, backdate, cutoff,
         reasonCode](AdminPatientAccessService &service, QString reason,
                     QString ticket) -> QCoro::Task<std::optional<AdminPatientAccessAssignment>> {
            QCoro::Task<AdminPatientAccessAssignment> sending =
                service.restrictAssignment(assignmentId, backdate, reason, ticket, cutoff, reasonCode);
            // The returned assignment fills the optional, which makes applyChange replace the row
            // in place.
            co_return co_await std::move(sending);
        },
        kRestricted, kRestrictFailed);
    co_await std::move(applying);
}

// Asks nothing first and so needs no navigator; the change is sent at once.
QCoro::Task<void> PatientAccessRemediationViewModel::unrestrict(Self self, QString assignmentId)
{
    if (!self || !self->m_container)
        co_return;
    QCoro::Task<void> applying = applyChange(
        self, assignmentId,
        [assignmentId](AdminPatientAccessService &service, QString reason,
                       QString ticket) -> QCoro::Task<std::optional<AdminPatientAccessAssignment>> {
            QCoro::Task<AdminPatientAccessAssignment> sending =
                service.unrestrictAssignment(assignmentId, reason, ticket);
            co_return co_await std::move(sending);
        },
        kUnrestricted, kUnrestrictFailed);
    co_await std::move(applying);
}

QCoro::Task<void> PatientAccessRemediationViewModel::reassignAccess(Self self, QString assignmentId)
{
    AppNavigator *navigator = appNavigatorKey();
    if (!self || !self->m_container || navigator == nullptr)
        co_return;
    // The relationship code starts as "primary-care" and is sent so unless the dialog changes it.
    auto form = std::make_unique<PatientAccessReassignForm>();
    const QVariantMap properties{{kFormProperty, QVariant::fromValue(form.get())}};
    QCoro::Task<QVariant> asking = navigator->showDialog(kReassignDialog, properties);
    const QVariant answer = co_await std::move(asking);
    if (!answeredYes(answer) || !self)
        co_return;
    const QString targetRoleId = form->targetRoleId.trimmed();
    const QString relationshipCode = form->relationshipCode.trimmed();
    QCoro::Task<void> applying = applyChange(
        self, assignmentId,
        [assignmentId, targetRoleId,
         relationshipCode](AdminPatientAccessService &service, QString reason,
                           QString ticket) -> QCoro::Task<std::optional<AdminPatientAccessAssignment>> {
            QCoro::Task<nlohmann::ordered_json> sending =
                service.reassignFromAssignment(assignmentId, reason, ticket, targetRoleId, relationshipCode);
            // Awaited for its errors; the JSON answer itself is dropped. The empty result below
            // makes applyChange read the list again.
            co_await std::move(sending);
            co_return std::nullopt;
        },
        kReassigned, kReassignFailed);
    co_await std::move(applying);
}

} // namespace np
