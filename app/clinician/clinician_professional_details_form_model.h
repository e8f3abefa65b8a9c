#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace np {

// The professional details form of clinician setup: its fields, their
// checks, the name it starts from and the details it hands over. The checks
// speak once a submission was tried, and from then on follow the typing.
class ClinicianProfessionalDetailsFormModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY changed)
    Q_PROPERTY(QString middleInitial READ middleInitial WRITE setMiddleInitial NOTIFY changed)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY changed)
    Q_PROPERTY(QString organization READ organization WRITE setOrganization NOTIFY changed)
    Q_PROPERTY(QString npi READ npi WRITE setNpi NOTIFY changed)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY changed)
    Q_PROPERTY(QString customDesignation READ customDesignation WRITE setCustomDesignation NOTIFY changed)
    // -1 while nothing is chosen.
    Q_PROPERTY(int designationIndex READ designationIndex NOTIFY changed)
    Q_PROPERTY(QStringList designations READ designations CONSTANT)
    Q_PROPERTY(bool customDesignationShown READ customDesignationShown NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

    // Each field's answer; empty while it passes or before the first try.
    Q_PROPERTY(QString firstNameError READ firstNameError NOTIFY changed)
    Q_PROPERTY(QString lastNameError READ lastNameError NOTIFY changed)
    Q_PROPERTY(QString designationError READ designationError NOTIFY changed)
    Q_PROPERTY(QString customDesignationError READ customDesignationError NOTIFY changed)
    Q_PROPERTY(QString npiError READ npiError NOTIFY changed)

public:
    static constexpr int maxTextLength = 200;
    static constexpr int maxCustomDesignationLength = 80;
    static constexpr int maxNpiLength = 10;
    static constexpr int maxNotesLength = 2000;
    static const QString formatErrorText; // "Check your professional details and try again."

    explicit ClinicianProfessionalDetailsFormModel(QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    QString firstName() const { return m_firstName; }
    void setFirstName(const QString &value);
    QString middleInitial() const { return m_middleInitial; }
    void setMiddleInitial(const QString &value);
    QString lastName() const { return m_lastName; }
    void setLastName(const QString &value);
    QString organization() const { return m_organization; }
    void setOrganization(const QString &value);
    QString npi() const { return m_npi; }
    void setNpi(const QString &value);
    QString notes() const { return m_notes; }
    void setNotes(const QString &value);
    QString customDesignation() const { return m_customDesignation; }
    void setCustomDesignation(const QString &value);
    int designationIndex() const { return m_designationIndex; }
    static QStringList designations();
    bool customDesignationShown() const;
    QString errorText() const { return m_errorText; }

    QString firstNameError() const;
    QString lastNameError() const;
    QString designationError() const;
    QString customDesignationError() const;
    QString npiError() const;

    // Once, when the form starts: the first word of `displayName` as the
    // first name, the rest as the last name.
    Q_INVOKABLE void prefill(const QString &displayName);
    // A choice from the list; refused while the form is disabled. Clears the
    // custom designation.
    Q_INVOKABLE void chooseDesignation(int index);
    // "Continue": when enabled and every check passes, hands the details over
    // through submitted.
    Q_INVOKABLE void submit();

    // The name the details carry: the non-empty parts joined by one space.
    static QString fullNameOf(const QString &first, const QString &middle, const QString &last);

signals:
    void changed();
    // A ClinicianProfessionalDetails.
    void submitted(const QVariant &details);

private:
    QString required(const QString &value, const QString &label) const;
    bool passes() const;
    void set(QString &field, const QString &value);

    bool m_enabled = false;
    bool m_prefilled = false;
    bool m_validating = false;
    QString m_firstName;
    QString m_middleInitial;
    QString m_lastName;
    QString m_organization;
    QString m_npi;
    QString m_notes;
    QString m_customDesignation;
    int m_designationIndex = -1;
    QString m_errorText;
};

} // namespace np
