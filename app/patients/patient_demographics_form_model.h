#pragma once

#include "app/patients/patient_demographics_form_args.h"
#include "app/patients/patient_demographics_notifier.h"
#include "foundation/provider_subscription.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class ProviderContainer;

// One patient's demographics form as a section of the screen sees it: the
// editor instance of `patientDemographicsProvider` for the arguments it is
// given, its values by field name, and the edits sent back to it. It holds
// no value of its own; while it lives, the editor instance lives too.
class PatientDemographicsFormModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // A PatientDemographicsFormArgs.
    Q_PROPERTY(QVariant args READ args WRITE setArgs NOTIFY argsChanged)
    // Field name ("firstName") to its text, for every text field: a map
    // whose keys QML reads by name.
    Q_PROPERTY(QVariant values READ valuesForQml NOTIFY stateChanged)
    // Month, day and year without leading zeros ("7/4/1980"); empty without a date.
    Q_PROPERTY(QString dateOfBirthText READ dateOfBirthText NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)

public:
    explicit PatientDemographicsFormModel(QObject *parent = nullptr);
    ~PatientDemographicsFormModel() override;

    QVariant args() const;
    void setArgs(const QVariant &args);
    // For C++ owners that know the container already.
    void attach(ProviderContainer &container, const PatientDemographicsFormArgs &args);

    QVariantMap values() const;
    QVariant valuesForQml() const { return values(); }
    QString dateOfBirthText() const;
    bool isLoading() const;
    bool isSaving() const;
    // Null before arguments and a container are known.
    PatientDemographicsNotifier *notifier() const { return m_notifier.get(); }

    // An edit of the field named `name` (see patientDemographicsFieldName).
    Q_INVOKABLE void updateField(const QString &name, const QString &text);
    // Shows `text` in a text input without moving its cursor when the text
    // is what it shows already; otherwise keeps the selection where it fits.
    Q_INVOKABLE void syncField(QObject *input, const QString &text) const;
    // What a social security number field keeps of a text: at most nine digits.
    Q_INVOKABLE static QString ssnDigits(const QString &text);
    // The message of the rule of the field named `name` when `text` breaks
    // it; empty when it passes or the field has no rule. Only the first and
    // last name (not blank) and the e-mail address (one when given) have one.
    Q_INVOKABLE static QString validationError(const QString &name, const QString &text);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void argsChanged();
    void stateChanged();
    // The editor instance was released and a fresh one, in its initial
    // state, took its place.
    void instanceReplaced();

private:
    void bind();
    void connectNotifier();

    bool m_complete = false;
    ProviderContainer *m_container = nullptr;
    std::optional<PatientDemographicsFormArgs> m_args;
    ProviderSubscription m_subscription;
    std::shared_ptr<PatientDemographicsNotifier> m_notifier;
    QMetaObject::Connection m_stateConnection;
};

} // namespace np
