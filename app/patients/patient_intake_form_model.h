#pragma once

#include "app/patients/patient_intake.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace np {

// The state of the intake's entry form: what each of its six fields holds
// and the one message under them, the first rule the entry breaks. Every
// edit passes the field's filter, builds a new PatientDemographics and
// reports it, valid or not. A form made anew starts from the demographics
// it is handed, or empty, and shows no message until its first edit.
class PatientIntakeFormModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // Read once, when the form is made: a PatientDemographics, or nothing.
    Q_PROPERTY(QVariant initialDemographics READ initialDemographics WRITE setInitialDemographics)
    Q_PROPERTY(QString firstName READ firstName NOTIFY textsChanged)
    Q_PROPERTY(QString lastName READ lastName NOTIFY textsChanged)
    Q_PROPERTY(QString dateOfBirth READ dateOfBirth NOTIFY textsChanged)
    Q_PROPERTY(QString phone READ phone NOTIFY textsChanged)
    Q_PROPERTY(QString email READ email NOTIFY textsChanged)
    Q_PROPERTY(QString medicalRecordNumber READ medicalRecordNumber NOTIFY textsChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)

public:
    enum Field { FirstName, LastName, DateOfBirth, Phone, Email, MedicalRecordNumber };
    Q_ENUM(Field)

    explicit PatientIntakeFormModel(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    QVariant initialDemographics() const;
    void setInitialDemographics(const QVariant &demographics);

    QString firstName() const { return m_texts[FirstName]; }
    QString lastName() const { return m_texts[LastName]; }
    QString dateOfBirth() const { return m_texts[DateOfBirth]; }
    QString phone() const { return m_texts[Phone]; }
    QString email() const { return m_texts[Email]; }
    QString medicalRecordNumber() const { return m_texts[MedicalRecordNumber]; }
    QString message() const { return m_message.value_or(QString()); }
    bool hasMessage() const { return m_message.has_value(); }

    // The entries as they stand.
    PatientDemographics demographics() const;

    // A field's text changed under the user's hands, the cursor at `cursor`:
    // answers what the field must show instead, {"text", "cursor"}.
    Q_INVOKABLE QVariantMap edit(np::PatientIntakeFormModel::Field field, const QString &text, int cursor);

signals:
    void textsChanged();
    void messageChanged();
    // After every edit: the new PatientDemographics.
    void demographicsEdited(const QVariant &demographics);

private:
    std::optional<PatientDemographics> m_initial;
    std::array<QString, 6> m_texts;
    std::optional<QString> m_message;
};

} // namespace np
