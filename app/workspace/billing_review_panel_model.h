/*
 * Presents the billing state of a note to QML as flags, texts and choice lists, and takes the
 * clinician's choices back through invokable actions. The coding and sign-off controllers come in
 * through writable properties and are held weakly, while the billing controller is owned here and
 * exposed through a property without a setter. When QML creates the object it sets the properties
 * first and calls componentComplete() afterwards. Changes are announced by two signals without
 * arguments, so a binding reads its getter again instead of receiving the new value.
 */
#pragma once

#include "app/workspace/billing_review_controller.h"
#include "app/workspace/coding_controller.h"
#include "app/workspace/sign_off_controller.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

// The "Billing assistance" section: the saved billing basis, the editor of
// the service context, the summary of confirmed billing and which statement
// panel shows. It owns the section's billing review controller, made once
// the section is built from the coding controller and the sign-off session
// it was given (either may be absent: a signed note has no session).
class CanonicalBillingReviewPanelModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // A CanonicalCodingController, or null.
    Q_PROPERTY(QObject *coding READ codingObject WRITE setCoding NOTIFY controllersChanged)
    // A CanonicalSignOffController, or null.
    Q_PROPERTY(QObject *signOff READ signOffObject WRITE setSignOff NOTIFY controllersChanged)
    Q_PROPERTY(QObject *billing READ billingObject NOTIFY controllersChanged)

    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool readOnly READ readOnly NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool statementSaved READ statementSaved NOTIFY changed)
    Q_PROPERTY(bool changingDetails READ changingDetails NOTIFY changed)
    Q_PROPERTY(QString savedBasis READ savedBasis NOTIFY changed)
    Q_PROPERTY(QString serviceDateLine READ serviceDateLine NOTIFY changed)
    Q_PROPERTY(QString referenceLine READ referenceLine NOTIFY changed)
    Q_PROPERTY(QString savedMdmReferenceLine READ savedMdmReferenceLine NOTIFY changed)

    Q_PROPERTY(bool confirmed READ confirmed NOTIFY changed)
    Q_PROPERTY(QString confirmedSummary READ confirmedSummary NOTIFY changed)
    Q_PROPERTY(QString confirmedStatement READ confirmedStatement NOTIFY changed)
    Q_PROPERTY(QString confirmedCode READ confirmedCode NOTIFY changed)

    Q_PROPERTY(bool showsSavedDetails READ showsSavedDetails NOTIFY changed)
    Q_PROPERTY(QString savedFamilyLine READ savedFamilyLine NOTIFY changed)
    Q_PROPERTY(QString savedStatusLine READ savedStatusLine NOTIFY changed)

    Q_PROPERTY(bool showsEditor READ showsEditor NOTIFY changed)
    // Each list: {"key", "label", "entries" (texts), "disabledIndex" (-1
    // for none), "currentIndex", "shown"}.
    Q_PROPERTY(QVariantMap familyList READ familyList NOTIFY changed)
    Q_PROPERTY(QVariantMap statusList READ statusList NOTIFY changed)
    Q_PROPERTY(QVariantMap methodList READ methodList NOTIFY changed)
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
    Q_PROPERTY(QString familyNotice READ familyNotice NOTIFY changed)
    Q_PROPERTY(bool showsStatusRequired READ showsStatusRequired NOTIFY changed)
    Q_PROPERTY(bool showsSaveRow READ showsSaveRow NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool showsUseSaved READ showsUseSaved NOTIFY changed)
    Q_PROPERTY(bool useSavedEnabled READ useSavedEnabled NOTIFY changed)
    Q_PROPERTY(bool showsSaveReminder READ showsSaveReminder NOTIFY changed)

    Q_PROPERTY(bool recheckPending READ recheckPending NOTIFY changed)
    Q_PROPERTY(bool hasPendingOperation READ hasPendingOperation NOTIFY changed)
    Q_PROPERTY(bool showsCodingButtons READ showsCodingButtons NOTIFY changed)
    Q_PROPERTY(bool showsRetryBillingSave READ showsRetryBillingSave NOTIFY changed)
    Q_PROPERTY(bool codingButtonsEnabled READ codingButtonsEnabled NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool showsUnsavedMdm READ showsUnsavedMdm NOTIFY changed)
    Q_PROPERTY(bool discardMdmEnabled READ discardMdmEnabled NOTIFY changed)
    Q_PROPERTY(bool showsUnsavedTime READ showsUnsavedTime NOTIFY changed)
    Q_PROPERTY(bool discardTimeEnabled READ discardTimeEnabled NOTIFY changed)

    // "none", "unavailable", "panel" or "retained".
    Q_PROPERTY(QString mdmSection READ mdmSection NOTIFY changed)
    Q_PROPERTY(bool canDraftMdm READ canDraftMdm NOTIFY changed)
    Q_PROPERTY(bool referenceAvailable READ referenceAvailable NOTIFY changed)
    Q_PROPERTY(QString retainedMdmStatement READ retainedMdmStatement NOTIFY changed)
    Q_PROPERTY(QString retainedMdmCode READ retainedMdmCode NOTIFY changed)
    Q_PROPERTY(bool showsRetainedMdmWarning READ showsRetainedMdmWarning NOTIFY changed)
    Q_PROPERTY(bool showsRetainedMdmOmit READ showsRetainedActions NOTIFY changed)
    Q_PROPERTY(bool retainedMdmOmitEnabled READ retainedMdmOmitEnabled NOTIFY changed)
    Q_PROPERTY(QString timeSection READ timeSection NOTIFY changed)
    Q_PROPERTY(bool canDraftTime READ canDraftTime NOTIFY changed)
    // The chosen service family, "" for none: the time statement's family.
    Q_PROPERTY(QString serviceFamily READ serviceFamily NOTIFY changed)
    Q_PROPERTY(QString retainedTimeStatement READ retainedTimeStatement NOTIFY changed)
    Q_PROPERTY(bool showsRetainedTimeWarning READ showsRetainedTimeWarning NOTIFY changed)
    Q_PROPERTY(bool showsRetainedTimeOmit READ showsRetainedActions NOTIFY changed)
    Q_PROPERTY(bool retainedTimeOmitEnabled READ retainedTimeOmitEnabled NOTIFY changed)
    Q_PROPERTY(bool showsCodeReview READ showsCodeReview NOTIFY changed)
    Q_PROPERTY(bool canReviewCodes READ canReviewCodes NOTIFY changed)

public:
    explicit CanonicalBillingReviewPanelModel(QObject *parent = nullptr);
    // Destroying the model destroys the billing controller with it, because m_billing is its
    // single owner. The coding and sign-off controllers are left alone, since a QPointer does not
    // own what it points to.
    ~CanonicalBillingReviewPanelModel() override;

    // QQmlParserStatus declares this pure virtual, so it needs a body even though nothing has to
    // happen before the properties are set.
    void classBegin() override {}
    // The QML engine calls this after the initial property values are in place, so controllers
    // assigned in the QML declaration have already passed through their setters. An object
    // constructed directly in C++ gets no such call from the engine; its creator has to make it.
    void componentComplete() override;

    QObject *codingObject() const;
    // The QObject parameter lets QML pass an object of another class without a type error, while
    // the field holds a CanonicalCodingController. A checked cast therefore has to stand between
    // the two, and null is a valid argument.
    void setCoding(QObject *coding);
    QObject *signOffObject() const;
    // Null is a valid argument here too: a signed note has no sign-off session.
    void setSignOff(QObject *signOff);
    // Null while no billing controller exists. QML reads it through a property, which leaves
    // ownership with C++; an invokable method returning a parentless object would let the
    // JavaScript engine collect it and leave m_billing dangling.
    QObject *billingObject() const { return m_billing.get(); }
    // The same borrowed pointer with its real type for C++ callers. Do not delete it or keep it
    // beyond the life of this model.
    CanonicalBillingReviewController *billing() const { return m_billing.get(); }

    // "Medical decision making", "Time", else "Not selected".
    static QString methodLabel(const std::optional<QString> &method);

    bool shown() const;
    bool readOnly() const;
    QString subtitle() const;
    // This and timeSaved() have no property of their own, so QML sees them only combined in
    // statementSaved, while C++ can ask for each kind separately.
    bool mdmSaved() const;
    bool timeSaved() const;
    // One saved statement of either kind is enough; the time statement is not consulted once the
    // MDM one is found saved.
    bool statementSaved() const { return mdmSaved() || timeSaved(); }
    bool changingDetails() const { return m_changingDetails; }
    QString savedBasis() const;
    QString serviceDateLine() const;
    QString referenceLine() const;
    QString savedMdmReferenceLine() const;
    bool confirmed() const;
    QString confirmedSummary() const;
    QString confirmedStatement() const;
    QString confirmedCode() const;
    bool showsSavedDetails() const;
    QString savedFamilyLine() const;
    QString savedStatusLine() const;
    bool showsEditor() const;
    // The map and chooseFamily() depend on the same entry order, so an index is meaningful only
    // against the list it was read from. Say the values are A and B and the saved value C is no
    // longer on offer: the entries are "Not selected", C, A, B, with C disabled at 1 and A at 2.
    // Without C, A moves to 1.
    QVariantMap familyList() const;
    QVariantMap statusList() const;
    QVariantMap methodList() const;
    bool canEdit() const;
    QString familyNotice() const;
    bool showsStatusRequired() const;
    bool showsSaveRow() const;
    bool canSave() const;
    // Visibility and enablement are separate properties, so the control can stay visible while it
    // is disabled. The discard and omit controls below are split in the same way.
    bool showsUseSaved() const;
    bool useSavedEnabled() const;
    bool showsSaveReminder() const;
    bool recheckPending() const;
    bool hasPendingOperation() const;
    bool showsCodingButtons() const;
    bool showsRetryBillingSave() const;
    bool codingButtonsEnabled() const;
    bool saving() const;
    bool showsUnsavedMdm() const;
    bool discardMdmEnabled() const;
    bool showsUnsavedTime() const;
    bool discardTimeEnabled() const;
    QString mdmSection() const;
    bool canDraftMdm() const;
    bool referenceAvailable() const;
    QString retainedMdmStatement() const;
    QString retainedMdmCode() const;
    bool showsRetainedMdmWarning() const;
    // Backs two properties, showsRetainedMdmOmit and showsRetainedTimeOmit, so a change here shows
    // or hides both omit controls at once. Whether each one can be used is still decided
    // separately.
    bool showsRetainedActions() const;
    bool retainedMdmOmitEnabled() const;
    QString timeSection() const;
    bool canDraftTime() const;
    // Empty text stands for a missing billing controller as well as for no chosen family.
    // BillingTimeReviewModel::setServiceFamily() ignores an equal value, so reading this again
    // after changed() does not wipe typed minutes unless the family really differs.
    QString serviceFamily() const { return m_billing ? m_billing->serviceFamilyText() : QString(); }
    QString retainedTimeStatement() const;
    bool showsRetainedTimeWarning() const;
    bool retainedTimeOmitEnabled() const;
    bool showsCodeReview() const;
    bool canReviewCodes() const;

    // The index of a list's entry as the drop-down shows it.
    Q_INVOKABLE void chooseFamily(int index);
    // Takes a position in statusList, not in the bare values: the leading "Not selected" entry and
    // a possible disabled entry shift the values by one or two.
    Q_INVOKABLE void choosePatientStatus(int index);
    Q_INVOKABLE void chooseMethod(int index);
    // Returns nothing, like the other actions, so QML learns the outcome from the properties after
    // changed() and not from the call.
    Q_INVOKABLE void save();
    Q_INVOKABLE void useSavedDetails();
    Q_INVOKABLE void retryCoding();
    Q_INVOKABLE void loadCoding();
    Q_INVOKABLE void discardUnsavedMdmInput();
    Q_INVOKABLE void discardUnsavedTimeInput();
    Q_INVOKABLE void omitSavedMdm();
    Q_INVOKABLE void omitSavedTime();
    Q_INVOKABLE void changeDetails();
    // A statement panel confirmed its statement: back to the summary.
    Q_INVOKABLE void statementConfirmed();
    // Tells the sign-off dialog the readiness the build held back.
    void announceReadiness();

signals:
    // The notify signal of every property except coding, signOff and billing. One emission makes
    // QML evaluate all bound getters again, so the getters should stay cheap and free of side
    // effects.
    void changed();
    // Also covers the billing property: it has no setter, but its object depends on the two
    // controllers that do.
    void controllersChanged();

private:
    void rebuild();
    const CanonicalDraftWorkspace *note() const;
    bool signOffReviewing() const;
    // One choice list: "Not selected", the saved value when it is not on
    // offer (disabled), then the values.
    QVariantMap choiceList(const QString &key, const QString &label, const QStringList &values,
                           const std::optional<QString> &current, bool shown,
                           QString (*labelOf)(const QString &)) const;
    // The value of entry `index` of a list, or none for "Not selected";
    // false for the disabled entry or an index outside the list.
    static bool valueAt(const QStringList &values, const std::optional<QString> &current, int index,
                        std::optional<QString> &value);

    // Weak pointers: each becomes null by itself when its controller is destroyed, so test them
    // before every use instead of assuming that a controller once set is still there.
    QPointer<CanonicalCodingController> m_coding;
    QPointer<CanonicalSignOffController> m_signOff;
    // The statement panels hold this controller through a QPointer, so replacing or destroying it
    // here turns their pointer null instead of leaving it dangling.
    std::unique_ptr<CanonicalBillingReviewController> m_billing;
    // Starts false because the property setters run before componentComplete() while QML creates
    // the object, when one controller may be set and the other not yet.
    bool m_complete = false;
    // The one piece of display state stored in this class. The other getters have no field of
    // their own and must work from the controllers.
    bool m_changingDetails = false;
};

} // namespace np
