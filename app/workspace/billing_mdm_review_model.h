#pragma once

#include "app/workspace/billing_statement_review_model.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

namespace np {

// Choosing and confirming the medical decision making level of the note in
// Review & sign. The chosen level stays across rebuilds and goes back to the
// clinician's saved level only on a new draft revision, a discard or an omit,
// so a save that returns a new revision shows what was saved.
// The base named in full: the QML type registration finds it only so.
class BillingMdmReviewModel : public np::BillingStatementReviewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool referenceAvailable MEMBER m_referenceAvailable NOTIFY inputsChanged)

    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    Q_PROPERTY(bool editable READ editable NOTIFY changed)
    // Maps with "level", "label" and "selected".
    Q_PROPERTY(QVariantList options READ options NOTIFY changed)
    Q_PROPERTY(QString selectedLevel READ selectedLevelText NOTIFY changed)
    Q_PROPERTY(QString statement READ statement NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY changed)
    Q_PROPERTY(bool showsDiscard READ showsDiscard NOTIFY changed)
    Q_PROPERTY(bool showsOmit READ showsOmit NOTIFY changed)
    Q_PROPERTY(bool omitEnabled READ omitEnabled NOTIFY changed)

public:
    explicit BillingMdmReviewModel(QObject *parent = nullptr);

    bool shown() const;
    QString warning() const;
    bool editable() const;
    QVariantList options() const;
    const std::optional<QString> &selectedLevel() const { return m_selectedLevel; }
    QString selectedLevelText() const { return m_selectedLevel.value_or(QString()); }
    bool statementSaved() const;
    QString statement() const;
    QString code() const;
    QString status() const;
    QString confirmLabel() const;
    bool confirmAllowed() const;
    bool confirmEnabled() const { return confirmAllowed() && m_selectedLevel.has_value(); }
    bool showsDiscard() const;
    bool showsOmit() const;
    bool omitEnabled() const;

    // Choosing a chip; deselecting one changes nothing.
    Q_INVOKABLE void select(const QString &level);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void discard();
    Q_INVOKABLE void omit();

    QCoro::Task<void> confirmNow();
    QCoro::Task<void> omitNow();

private:
    void reset() override;

    bool m_referenceAvailable = false;
    std::optional<QString> m_selectedLevel;
};

} // namespace np
