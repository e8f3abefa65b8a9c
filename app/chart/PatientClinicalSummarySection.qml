import QtQuick
import NolderParvex.Chart

// The chart's summary card for one chart: its summary, whether it loads,
// and the chart's own counts where the summary lacks one.
ClinicalSummaryDashboard {
    id: section

    required property PatientChart chart

    dashboard: ClinicalSummaryDashboardModel {
        chart: section.chart
    }
}
