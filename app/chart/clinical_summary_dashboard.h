#pragma once

#include "app/chart/clinical_summary.h"
#include "app/chart/medical_sections.h"
#include "app/chart/patient_chart_model.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// The counts the chart's own medical sections give, for a summary whose
// metrics lack one: "problems", "active_meds" and "allergies".
QMap<QString, int> factMetricsOf(const MedicalSections &sections);

// What the summary card shows, worked out from the chart in one place.
struct ClinicalSummaryDashboardView {
    enum class Mode { loading, empty, summary };
    struct Metric {
        QString key;
        QString label;
        int value = 0;
        bool operator==(const Metric &) const = default;
    };

    Mode mode = Mode::empty;
    QList<Metric> metrics;
    // Alert groups that hold at least one alert; the lines name the first three.
    int alertCount = 0;
    QStringList alertLines;
    // The first three allergens.
    QStringList allergyLines;

    static ClinicalSummaryDashboardView of(const std::optional<ClinicalSummary> &summary, bool loading,
                                           const QMap<QString, int> &factMetrics);
    bool operator==(const ClinicalSummaryDashboardView &) const = default;
};

// The chart's summary card: follows the chart and changes only when what it
// shows changes.
class ClinicalSummaryDashboardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(np::PatientChartModel *chart READ chart WRITE setChart NOTIFY chartChanged)
    // "loading", "empty" or "summary".
    Q_PROPERTY(QString mode READ mode NOTIFY viewChanged)
    // Maps with "key", "label" and "value".
    Q_PROPERTY(QVariantList metrics READ metrics NOTIFY viewChanged)
    Q_PROPERTY(int alertCount READ alertCount NOTIFY viewChanged)
    Q_PROPERTY(QStringList alertLines READ alertLines NOTIFY viewChanged)
    Q_PROPERTY(QStringList allergyLines READ allergyLines NOTIFY viewChanged)

public:
    explicit ClinicalSummaryDashboardModel(QObject *parent = nullptr);

    PatientChartModel *chart() const { return m_chart; }
    void setChart(PatientChartModel *chart);

    QString mode() const;
    QVariantList metrics() const;
    int alertCount() const { return m_view.alertCount; }
    QStringList alertLines() const { return m_view.alertLines; }
    QStringList allergyLines() const { return m_view.allergyLines; }
    const ClinicalSummaryDashboardView &view() const { return m_view; }

    // Reloads the summary alone.
    Q_INVOKABLE void refresh();
    // The full clinical data of the same chart, on its own page.
    Q_INVOKABLE void manage();

signals:
    void chartChanged();
    void viewChanged();

private:
    void update();

    QPointer<PatientChartModel> m_chart;
    QMetaObject::Connection m_connection;
    ClinicalSummaryDashboardView m_view;
};

} // namespace np
