#pragma once

#include "app/workspace/coding_controller.h"
#include "app/workspace/coding_workspace.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/draft_workspace.h"
#include "app/workspace/sign_off_controller.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace np {

// The E/M billing basis of one note before it is signed: the service
// family, patient status and coding method of its coding record. It mirrors
// the saved context, keeps the clinician's unsaved choices until the record
// shows them, and tells the sign-off session whether signing may go ahead.
// Without a sign-off session (a signed note) it only shows what was saved.
class CanonicalBillingReviewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString serviceFamily READ serviceFamilyText NOTIFY changed)
    Q_PROPERTY(QString patientStatus READ patientStatusText NOTIFY changed)
    Q_PROPERTY(QString codingMethod READ codingMethodText NOTIFY changed)
    Q_PROPERTY(bool dirty READ isDirty NOTIFY changed)
    Q_PROPERTY(bool saving READ isSaving NOTIFY changed)
    Q_PROPERTY(bool recheckPending READ isRecheckPending NOTIFY changed)
    Q_PROPERTY(bool readOnly READ readOnly NOTIFY changed)
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool canReviewCodes READ canReviewCodes NOTIFY changed)
    Q_PROPERTY(bool readyForSign READ readyForSign NOTIFY changed)
public:
    // Either may be null; both must outlive this controller or it must be
    // disposed first.
    CanonicalBillingReviewController(CanonicalCodingController *coding, CanonicalSignOffController *signOff,
                                     QObject *parent = nullptr);
    ~CanonicalBillingReviewController() override;

    // The seven service families in list order, their labels, and the
    // billing methods each offers (none for an unknown family or none).
    static const QStringList &serviceFamilies();
    static QString familyLabel(const QString &family);
    static QStringList billingMethodsFor(const std::optional<QString> &family);
    static const QStringList &patientStatuses();

    CanonicalCodingController *coding() const { return m_coding; }
    CanonicalSignOffController *signOff() const { return m_signOff; }
    const std::optional<QString> &serviceFamily() const { return m_serviceFamily; }
    const std::optional<QString> &patientStatus() const { return m_patientStatus; }
    const std::optional<QString> &codingMethod() const { return m_codingMethod; }
    QString serviceFamilyText() const { return m_serviceFamily.value_or(QString()); }
    QString patientStatusText() const { return m_patientStatus.value_or(QString()); }
    QString codingMethodText() const { return m_codingMethod.value_or(QString()); }
    bool isDirty() const { return m_dirty; }
    bool isSaving() const { return m_saving; }
    bool isDisposed() const { return m_disposed; }
    bool isRecheckPending() const { return m_recheckPending; }
    const std::optional<QString> &observedRevisionId() const { return m_observedRevisionId; }
    const std::optional<CodingServiceContext> &pendingContext() const { return m_pendingContext; }

    // The draft under review: the sign-off session's, else the coding
    // controller's draft; null without either.
    const CanonicalDraftWorkspace *note() const;
    // The coding record, only while it is settled and computed from the note.
    const CanonicalCodingWorkspace *currentCoding() const;
    bool readOnly() const;
    bool canEdit() const;
    bool validChoice() const;
    bool canSave() const;
    bool mdmContextComplete() const;
    bool canDraftMdm() const;
    bool canEditMdm() const;
    bool canDraftTime() const;
    bool canEditTime() const;
    bool currentMdmReferenceAvailable() const;
    bool hasPendingContextSave() const;
    bool canRetryPendingContextSave() const;
    bool readyForSign() const;
    bool canReviewCodes() const;

    // Each is ignored unless the clinician can edit, and for a value not on offer.
    void chooseFamily(const std::optional<QString> &family);
    void choosePatientStatus(const std::optional<QString> &status);
    void chooseMethod(const std::optional<QString> &method);
    // Drops the unsaved choices for the saved ones.
    void useSavedDetails();

    // Saves the choices as the record's service context; a failure of the
    // coding controller reaches the caller once `saving` is cleared.
    QCoro::Task<void> save();
    // Saves or retries the context an MDM (or time) statement needs; true
    // when the statement can be saved on it now.
    QCoro::Task<bool> saveContextForMdmConfirmation();
    QCoro::Task<bool> saveContextForTimeConfirmation();

    // Mirrors both controllers again and reports readiness to the sign-off
    // session, which tells its dialog only when `notifySignature` is true.
    void refresh(bool notifySignature = true);
    void dispose();

signals:
    void changed();

private:
    bool signOffInReview() const;
    bool offers(const QString &method) const;
    void edited();
    QCoro::Task<bool> prepareConfirmation();

    QPointer<CanonicalCodingController> m_coding;
    QPointer<CanonicalSignOffController> m_signOff;
    std::optional<QString> m_serviceFamily;
    std::optional<QString> m_patientStatus;
    std::optional<QString> m_codingMethod;
    bool m_dirty = false;
    bool m_saving = false;
    bool m_disposed = false;
    bool m_recheckPending = false;
    std::optional<QString> m_observedRevisionId;
    std::optional<CodingServiceContext> m_pendingContext;
    QMetaObject::Connection m_codingListener;
    QMetaObject::Connection m_signOffListener;
};

} // namespace np
