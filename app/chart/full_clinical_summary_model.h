#pragma once

#include "app/chart/patient_chart_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// "PDF Document" and the other export options to the format the server
// takes; none for any other text.
std::optional<QString> clinicalSummaryExportFormat(const QString &option);

// The full summary page's export: the patient's summary in the chosen
// format, downloaded on the session's authorised client and opened as the
// other exports are. The export runs to its end when the page closes;
// only its message needs the page.
class FullClinicalSummaryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(np::PatientChartModel *chart READ chart WRITE setChart NOTIFY chartChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    // The last export's outcome, as the snack bar said it.
    Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY exportFinished)
    Q_PROPERTY(bool lastFailed READ lastFailed NOTIFY exportFinished)

public:
    explicit FullClinicalSummaryModel(QObject *parent = nullptr);

    PatientChartModel *chart() const { return m_chart; }
    void setChart(PatientChartModel *chart);
    bool exporting() const { return m_exporting; }
    QString lastMessage() const { return m_lastMessage; }
    bool lastFailed() const { return m_lastFailed; }

    // The option texts in the order the dialog offers them.
    Q_INVOKABLE static QStringList exportOptions();
    // Starts the export chosen by its option text; nothing for an empty or
    // unknown one (the dialog was dismissed) or while one runs.
    Q_INVOKABLE void exportOption(const QString &option);

signals:
    void chartChanged();
    void exportingChanged();
    void exportFinished(bool success, const QString &message);

private:
    void finish(bool success, const QString &message);

    QPointer<PatientChartModel> m_chart;
    bool m_exporting = false;
    QString m_lastMessage;
    bool m_lastFailed = false;
};

} // namespace np
