#pragma once

#include "app/identity/user.h"
#include "app/patients/patient.h"
#include "app/patients/patient_intake.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

class ProviderContainer;

// The new-chart intake: creates a clinical chart from the entries the form
// reports, through the patient service inside the session guard, then
// offers to open the new chart. It creates a chart and nothing else: no
// portal account, no link to an account or another chart. What arrives
// after the screen is gone, or after "Reset", is dropped.
class PatientIntakeWizardViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // The last PatientDemographics the form reported, or nothing.
    Q_PROPERTY(QVariant demographics READ demographics NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool created READ created NOTIFY changed)
    Q_PROPERTY(QString createdName READ createdName NOTIFY changed)
    Q_PROPERTY(QString createdId READ createdId NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    // Changes when the form must start again, empty.
    Q_PROPERTY(int formKey READ formKey NOTIFY changed)

public:
    explicit PatientIntakeWizardViewModel(QObject *parent = nullptr);
    ~PatientIntakeWizardViewModel() override;

    // One made by QML finds its engine's container when it is complete.
    void attach(ProviderContainer &container);

    void classBegin() override {}
    void componentComplete() override;

    QVariant demographics() const;
    bool canSubmit() const;
    bool submitting() const { return m_submitting; }
    bool created() const { return m_created.has_value(); }
    const std::optional<Patient> &createdPatient() const { return m_created; }
    QString createdName() const;
    QString createdId() const;
    bool hasError() const { return m_error.has_value(); }
    QString errorMessage() const { return m_error.value_or(QString()); }
    int formKey() const { return m_formKey; }

    // The form's report after an edit: kept, and any earlier failure is
    // no longer shown.
    Q_INVOKABLE void updateDemographics(const QVariant &demographics);
    // "Create chart".
    Q_INVOKABLE void createChart();
    // "Open patient dashboard": reads the new patient again and opens the
    // chart for the signed-in user.
    Q_INVOKABLE void openPatient();
    // "Reset" and "Create another chart": an empty form, nothing created.
    Q_INVOKABLE void reset();
    // The app bar's back button.
    Q_INVOKABLE void goBack();

signals:
    void changed();

private:
    static QCoro::Task<void> create(QPointer<PatientIntakeWizardViewModel> self, ProviderContainer *container,
                                    nlohmann::ordered_json payload, quint64 generation);
    static QCoro::Task<void> open(QPointer<PatientIntakeWizardViewModel> self, ProviderContainer *container,
                                  QString patientId, User user, quint64 generation);

    ProviderContainer *m_container = nullptr;
    std::optional<PatientDemographics> m_demographics;
    std::optional<Patient> m_created;
    std::optional<QString> m_error;
    bool m_submitting = false;
    bool m_opening = false;
    int m_formKey = 0;
    // Raised by "Reset": answers to requests made before it are stale.
    quint64 m_generation = 0;
};

} // namespace np
