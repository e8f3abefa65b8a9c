/*
 * Works out what the summary card shows and tells QML when that changes. Each stateChanged of the
 * chart leads to update(), which builds a whole new view from the chart's state and compares it
 * with the one held. Only a view that differs is stored and announced, so the getters read one
 * consistent set of values. In the other direction, refresh() and manage() pass the user's wishes
 * to the chart and the navigator.
 */
#include "app/chart/clinical_summary_dashboard.h"

#include "app/chart/patient_chart_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/spawn.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace np {

namespace {

struct MetricName {
    const char *key;
    const char *label;
};

// The order here is the order of the metrics on the card. "recent_labs" has no counterpart in
// factMetricsOf(), so it shows 0 when the summary gives no number for it.
constexpr MetricName kMetricNames[] = {
    {"problems", "Problems"},
    {"active_meds", "Active Meds"},
    {"allergies", "Allergies"},
    {"recent_labs", "Recent Labs"},
};

constexpr int kShownLines = 3;

int metricValue(const nlohmann::ordered_json &metrics, const QString &key,
                const QMap<QString, int> &factMetrics)
{
    if (metrics.is_object()) {
        const auto found = metrics.find(key.toStdString());
        // A number written as text, such as "5", does not count as one and leads to the chart's
        // own count.
        if (found != metrics.end() && found->is_number()) {
            if (found->is_number_float()) {
                // Fractions are cut toward zero, so 3.9 gives 3. The range is tested before the
                // cast, because casting a double that does not fit an int is undefined.
                const double value = std::trunc(found->get<double>());
                // A count beyond what a card can show is no count at all.
                if (std::isfinite(value) && std::abs(value) < 1e9)
                    return static_cast<int>(value);
            } else if (found->is_number_unsigned()) {
                // Integers are capped rather than dropped: 5000000000 shows as 999999999. Unsigned
                // values have their own branch because a very large one would turn negative if
                // read as qint64.
                return static_cast<int>(std::min<quint64>(found->get<quint64>(), 999999999));
            } else {
                return static_cast<int>(std::clamp<qint64>(found->get<qint64>(), -999999999, 999999999));
            }
        }
    }
    return factMetrics.value(key, 0);
}

} // namespace

QMap<QString, int> factMetricsOf(const MedicalSections &sections)
{
    return {{QStringLiteral("problems"), sections.problemCounts.active},
            {QStringLiteral("active_meds"), static_cast<int>(sections.medications.size())},
            {QStringLiteral("allergies"), static_cast<int>(sections.allergies.size())}};
}

ClinicalSummaryDashboardView ClinicalSummaryDashboardView::of(const std::optional<ClinicalSummary> &summary,
                                                              bool loading,
                                                              const QMap<QString, int> &factMetrics)
{
    ClinicalSummaryDashboardView view;
    // Loading is tested first, so a reload hides a summary that is already there.
    if (loading) {
        view.mode = Mode::loading;
        return view;
    }
    if (!summary) {
        view.mode = Mode::empty;
        return view;
    }
    view.mode = Mode::summary;
    for (const MetricName &name : kMetricNames) {
        const QString key = QString::fromLatin1(name.key);
        view.metrics.append(
            {key, QString::fromLatin1(name.label), metricValue(summary->metrics, key, factMetrics)});
    }
    if (summary->alerts.is_object()) {
        for (const auto &entry : summary->alerts.items()) {
            const std::string &key = entry.key();
            const nlohmann::ordered_json &value = entry.value();
            if (!value.is_array() || value.empty())
                continue;
            // Counted before the limit on lines is applied: with five filled groups the count is 5
            // while three lines are listed.
            ++view.alertCount;
            if (view.alertLines.size() < kShownLines)
                view.alertLines.append(QStringLiteral("\u2022 ") + QString::fromStdString(key)
                                       + QStringLiteral(": ") + QString::number(value.size())
                                       + QStringLiteral(" items"));
        }
    }
    for (const Allergy &allergy : summary->allergies) {
        if (view.allergyLines.size() == kShownLines)
            break;
        view.allergyLines.append(QStringLiteral("\u2022 ") + allergy.allergen);
    }
    return view;
}

ClinicalSummaryDashboardModel::ClinicalSummaryDashboardModel(QObject *parent)
    : QObject(parent)
{
}

void ClinicalSummaryDashboardModel::setChart(PatientChartModel *chart)
{
    if (m_chart == chart)
        return;
    // The old chart is let go first, or its changes would go on triggering updates. On the first
    // call the connection is empty and disconnecting it does nothing.
    QObject::disconnect(m_connection);
    m_chart = chart;
    if (chart != nullptr)
        m_connection =
            connect(chart, &PatientChartModel::stateChanged, this, &ClinicalSummaryDashboardModel::update);
    emit chartChanged();
    // The signal reports later changes only, so the state the chart already has is read here.
    // Without a chart this puts back the default, empty view.
    update();
}

void ClinicalSummaryDashboardModel::update()
{
    ClinicalSummaryDashboardView next;
    if (m_chart) {
        const PatientDetailState &state = m_chart->state();
        next = ClinicalSummaryDashboardView::of(state.clinicalSummary, state.isLoadingClinical,
                                                factMetricsOf(state.medicalSections));
    }
    if (next == m_view)
        return;
    m_view = std::move(next);
    emit viewChanged();
}

QString ClinicalSummaryDashboardModel::mode() const
{
    switch (m_view.mode) {
    case ClinicalSummaryDashboardView::Mode::loading:
        return QStringLiteral("loading");
    case ClinicalSummaryDashboardView::Mode::empty:
        return QStringLiteral("empty");
    case ClinicalSummaryDashboardView::Mode::summary:
        break;
    }
    return QStringLiteral("summary");
}

QVariantList ClinicalSummaryDashboardModel::metrics() const
{
    QVariantList list;
    for (const auto &metric : m_view.metrics)
        list.append(QVariantMap{{QStringLiteral("key"), metric.key},
                                {QStringLiteral("label"), metric.label},
                                {QStringLiteral("value"), metric.value}});
    return list;
}

void ClinicalSummaryDashboardModel::refresh()
{
    if (m_chart)
        m_chart->refreshClinicalSummary();
}

void ClinicalSummaryDashboardModel::manage()
{
    AppNavigator *navigator = appNavigatorKey();
    if (!m_chart || navigator == nullptr)
        return;
    const PatientDetailArgs args = m_chart->bodyArgs();
    const QVariantMap arguments{{QStringLiteral("patient"), QVariant::fromValue(args.patient)},
                                {QStringLiteral("user"), QVariant::fromValue(args.user)}};
    // The page is opened without waiting for it, and its result is not used here.
    spawn(navigator->pushNamed(QString(route::fullClinicalSummary), arguments));
}

} // namespace np
