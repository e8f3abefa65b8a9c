#pragma once

#include "app/workspace/billing_statement_review_model.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

namespace np {

// Entering and confirming the clinician's qualifying time for one service
// family in Review & sign. The minutes typed stay across rebuilds and go back
// to the saved or suggested minutes only on a new draft revision, another
// family or a discard.
// The base named in full: the QML type registration finds it only so.
class BillingTimeReviewModel : public np::BillingStatementReviewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString serviceFamily READ serviceFamily WRITE setServiceFamily NOTIFY inputsChanged)

    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString warning READ warning NOTIFY changed)
    Q_PROPERTY(bool editable READ editable NOTIFY changed)
    // The minutes field's text.
    Q_PROPERTY(QString minutes READ minutes NOTIFY changed)
    Q_PROPERTY(QString minutesError READ minutesError NOTIFY changed)
    Q_PROPERTY(QString estimate READ estimate NOTIFY changed)
    Q_PROPERTY(QString statement READ statement NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
    Q_PROPERTY(bool confirmEnabled READ confirmAllowed NOTIFY changed)
    Q_PROPERTY(bool showsDiscard READ showsDiscard NOTIFY changed)
    Q_PROPERTY(bool showsOmit READ showsOmit NOTIFY changed)

public:
    explicit BillingTimeReviewModel(QObject *parent = nullptr);

    const QString &serviceFamily() const { return m_serviceFamily; }
    void setServiceFamily(const QString &family);

    // Captured milliseconds as minutes: whole, or with one decimal.
    static QString capturedMinutes(qint64 activeCaptureMs);
    // The trimmed text as 1 to 1440 whole minutes, or none.
    static std::optional<int> minutesOf(const QString &text);

    bool shown() const;
    QString warning() const;
    bool editable() const;
    const QString &minutes() const { return m_minutes; }
    const QString &minutesError() const { return m_minutesError; }
    QString estimate() const;
    bool statementSaved() const;
    QString statement() const;
    QString status() const;
    QString confirmLabel() const;
    bool confirmAllowed() const;
    bool showsDiscard() const;
    bool showsOmit() const;

    // Every change the clinician types.
    Q_INVOKABLE void edit(const QString &text);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void discard();
    Q_INVOKABLE void omit();

    QCoro::Task<void> confirmNow();

private:
    void reset() override;

    QString m_serviceFamily;
    QString m_minutes;
    QString m_minutesError;
};

} // namespace np
