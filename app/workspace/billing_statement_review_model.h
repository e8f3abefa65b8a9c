#pragma once

#include "app/workspace/billing_review_controller.h"
#include "app/workspace/sign_off_controller.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// What the MDM and time statement panels share: the sign-off session that
// saves the statement, the section's billing review, and the clinician's
// entry, which goes back to the saved one whenever the session's draft
// moves to another revision.
class BillingStatementReviewModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // A CanonicalSignOffController.
    Q_PROPERTY(QObject *signOff READ signOffObject WRITE setSignOff NOTIFY inputsChanged)
    // The section's CanonicalBillingReviewController.
    Q_PROPERTY(QObject *billing READ billingObject WRITE setBilling NOTIFY inputsChanged)
    Q_PROPERTY(bool canDraft MEMBER m_canDraft NOTIFY inputsChanged)

public:
    QObject *signOffObject() const;
    void setSignOff(QObject *signOff);
    QObject *billingObject() const;
    void setBilling(QObject *billing);

signals:
    void inputsChanged();
    void changed();
    // The statement was saved and nothing unsaved of its kind is left.
    void confirmed();

protected:
    explicit BillingStatementReviewModel(QObject *parent);

    const CanonicalDraftWorkspace *draft() const;
    // The panel may be used: allowed to draft, and the session in review
    // with nothing running.
    bool sessionEditable() const;
    // Takes the saved entry again and remembers the draft's revision.
    virtual void reset() = 0;
    void rememberRevision();

    QPointer<CanonicalSignOffController> m_signOff;
    QPointer<CanonicalBillingReviewController> m_billing;
    bool m_canDraft = false;

private:
    void signOffChanged();

    QMetaObject::Connection m_signOffListener;
    QMetaObject::Connection m_billingListener;
    std::optional<QString> m_seenRevisionId;
};

} // namespace np
