#pragma once

#include "app/patients/patient.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// A date of birth is a calendar date: the day as the record writes it,
// whatever time or zone a date-time form carries, so that no local zone
// moves a birthday to the day before. None for blank or unparsable text.
std::optional<QDate> calendarDateOfBirth(const std::optional<QString> &dob);

// "MM/dd/yyyy" of that day; "N/A" when blank; unparsable text as stored.
QString formatCalendarDateOfBirth(const std::optional<QString> &dob);

// Whole years completed on `today`.
int ageOn(QDate birth, QDate today);

// "23 yo"; "Unknown age" when blank; empty when unparsable.
QString ageText(const std::optional<QString> &dob, QDate today);

// The first letters of the first and last word, upper-cased; "?" when none.
QString patientInitials(const QString &name);

// The chart header's texts for one patient, on today's local date.
class PatientProfileHeaderModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY patientChanged)
    Q_PROPERTY(QString name READ name NOTIFY patientChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY patientChanged)
    Q_PROPERTY(QString birthLine READ birthLine NOTIFY patientChanged)
    Q_PROPERTY(QString mrnLine READ mrnLine NOTIFY patientChanged)
    Q_PROPERTY(QString contact READ contact NOTIFY patientChanged)

public:
    explicit PatientProfileHeaderModel(QObject *parent = nullptr);

    QVariant patient() const { return QVariant::fromValue(m_patient); }
    void setPatient(const QVariant &patient);

    QString name() const { return m_patient.name; }
    QString initials() const { return patientInitials(m_patient.name); }
    QString birthLine() const;
    QString mrnLine() const;
    // Empty when the record has none.
    QString contact() const { return m_patient.contactInfo.value_or(QString()).trimmed(); }

signals:
    void patientChanged();

private:
    Patient m_patient;
};

} // namespace np
