#pragma once

#include "app/chart/patient_chart_model.h"
#include "app/patients/patient.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace np {

class ProviderContainer;

// Opens the patient's notes workspace, on its Care Team tab when asked, for
// the identity signed in now, through the replaceable launcher. Nothing
// when no organisation or clinical identity scopes it, or when the
// arguments stopped being current. Answers whether the launcher was called.
bool openPatientNotesWorkspace(ProviderContainer &container, const Patient &patient, bool startOnCareTeam);

// The chart's notes and care-team entries.
class PatientNotesSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(np::PatientChartModel *chart READ chart WRITE setChart NOTIFY chartChanged)

public:
    explicit PatientNotesSectionModel(QObject *parent = nullptr);

    PatientChartModel *chart() const { return m_chart; }
    void setChart(PatientChartModel *chart);

    Q_INVOKABLE void open(bool startOnCareTeam);

signals:
    void chartChanged();

private:
    QPointer<PatientChartModel> m_chart;
};

} // namespace np
