#pragma once

#include "app/workspace/sign_off_controller.h"
#include "app/workspace/signature_preview_model.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

namespace np {

class CanonicalAddendumTarget;

// What the Review & sign dialog shows of the sign-off session it is given,
// and the commands its controls send. It keeps nothing of its own: every
// value is read from the session whenever the session notifies, so the
// dialog and the session can never disagree about where signing stands.
class CanonicalSignOffDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A CanonicalSignOffController, owned by whoever opened the dialog.
    Q_PROPERTY(QObject *signOff READ signOffObject WRITE setSignOff NOTIFY signOffChanged)
    Q_PROPERTY(QString patientName READ patientName WRITE setPatientName NOTIFY changed)

    Q_PROPERTY(QString title READ title NOTIFY changed)
    // The session's state by name ("review", "signing", … "signed", "closed").
    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    Q_PROPERTY(QString stateMessage READ stateMessage NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace NOTIFY changed)
    Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
    Q_PROPERTY(bool showsSignature READ showsSignature NOTIFY changed)
    Q_PROPERTY(np::SignaturePreviewModel *signature READ signature CONSTANT)
    Q_PROPERTY(bool showsBillingReview READ showsBillingReview NOTIFY changed)

    // "Sign as" and the choice of the original note.
    Q_PROPERTY(bool showsKindChoice READ showsKindChoice NOTIFY changed)
    Q_PROPERTY(bool signAsAddendum READ signAsAddendum NOTIFY changed)
    Q_PROPERTY(bool showsTargetChoices READ showsTargetChoices NOTIFY changed)
    Q_PROPERTY(bool hasSelectedTarget READ hasSelectedTarget NOTIFY changed)
    Q_PROPERTY(QString selectedTargetTitle READ selectedTargetTitle NOTIFY changed)
    Q_PROPERTY(QString selectedTargetLabel READ selectedTargetLabel NOTIFY changed)
    Q_PROPERTY(bool choosingTarget READ choosingTarget NOTIFY changed)
    Q_PROPERTY(bool targetsLoading READ targetsLoading NOTIFY changed)
    // Empty while no page failed.
    Q_PROPERTY(QString targetsError READ targetsError NOTIFY changed)
    Q_PROPERTY(bool showsNoTargets READ showsNoTargets NOTIFY changed)
    // Maps with "noteId", "title", "label", "eligible", "selected" and
    // "enabled", one per target on show.
    Q_PROPERTY(QVariantList targets READ targets NOTIFY changed)
    Q_PROPERTY(bool hasOlderTargets READ hasOlderTargets NOTIFY changed)

    // The addendum being signed.
    Q_PROPERTY(bool hasAddendum READ hasAddendum NOTIFY changed)
    // The note the addendum belongs to: the summary field starts again when it changes.
    Q_PROPERTY(QString addendumTargetId READ addendumTargetId NOTIFY changed)
    Q_PROPERTY(QString addendumSummary READ addendumSummary NOTIFY changed)
    Q_PROPERTY(bool summaryTooLong READ summaryTooLong NOTIFY changed)
    // What the summary field takes; a longer text is cut there as it is typed.
    Q_PROPERTY(int maxSummaryLength READ maxSummaryLengthValue CONSTANT)
    Q_PROPERTY(bool summaryReadOnly READ summaryReadOnly NOTIFY changed)
    Q_PROPERTY(bool showsSignStep READ showsSignStep NOTIFY changed)

    // The actions, in the order they are shown.
    Q_PROPERTY(bool showsRetryTime READ showsRetryTime NOTIFY changed)
    Q_PROPERTY(bool showsRetryMdm READ showsRetryMdm NOTIFY changed)
    Q_PROPERTY(bool showsCloseForReview READ showsCloseForReview NOTIFY changed)
    Q_PROPERTY(QString closeForReviewText READ closeForReviewText NOTIFY changed)
    Q_PROPERTY(bool showsConfirm READ showsConfirm NOTIFY changed)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY changed)
    Q_PROPERTY(bool showsDone READ showsDone NOTIFY changed)
    // Escape and the back action close the dialog only then.
    Q_PROPERTY(bool canDismiss READ canDismiss NOTIFY changed)

public:
    static constexpr int maxSummaryLength = 2000;

    explicit CanonicalSignOffDialogModel(QObject *parent = nullptr);
    ~CanonicalSignOffDialogModel() override;

    QObject *signOffObject() const;
    CanonicalSignOffController *signOff() const { return m_signOff; }
    void setSignOff(QObject *signOff);
    QString patientName() const { return m_patientName; }
    void setPatientName(const QString &name);

    QString title() const;
    QString stateName() const;
    QString stateMessage() const;
    bool busy() const;
    bool hasWorkspace() const;
    QString profileName() const;
    bool showsSignature() const;
    SignaturePreviewModel *signature() { return &m_signature; }
    bool showsBillingReview() const;

    bool showsKindChoice() const;
    bool signAsAddendum() const;
    bool showsTargetChoices() const;
    bool hasSelectedTarget() const;
    QString selectedTargetTitle() const;
    QString selectedTargetLabel() const;
    bool choosingTarget() const;
    bool targetsLoading() const;
    QString targetsError() const;
    bool showsNoTargets() const;
    QVariantList targets() const;
    bool hasOlderTargets() const;

    bool hasAddendum() const;
    QString addendumTargetId() const;
    QString addendumSummary() const;
    bool summaryTooLong() const;
    int maxSummaryLengthValue() const { return maxSummaryLength; }
    bool summaryReadOnly() const;
    bool showsSignStep() const;

    bool showsRetryTime() const;
    bool showsRetryMdm() const;
    bool showsCloseForReview() const;
    QString closeForReviewText() const;
    bool showsConfirm() const;
    QString confirmText() const;
    bool confirmEnabled() const;
    bool showsDone() const;
    bool canDismiss() const;

    // How a note to add to is named: when it was documented, in the
    // clinician's time zone, whose it is and which version.
    static QString targetLabel(const CanonicalAddendumTarget &target, const QLocale &locale = QLocale());

    Q_INVOKABLE void chooseAddendum(bool addendum);
    Q_INVOKABLE void loadTargets(bool restart);
    Q_INVOKABLE void selectTarget(const QString &noteId);
    Q_INVOKABLE void changeTarget();
    Q_INVOKABLE void editAddendumSummary(const QString &text);
    Q_INVOKABLE void sign();
    Q_INVOKABLE void retryTimeSave();
    Q_INVOKABLE void retryMdmSave();

signals:
    void changed();
    void signOffChanged();

private:
    void signOffChangedState();
    static QCoro::Task<void> signQuietly(QPointer<CanonicalSignOffController> signOff);

    QPointer<CanonicalSignOffController> m_signOff;
    QMetaObject::Connection m_listening;
    QString m_patientName;
    SignaturePreviewModel m_signature;
};

} // namespace np
