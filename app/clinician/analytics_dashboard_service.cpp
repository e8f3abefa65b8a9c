/*
 * Fetches the key metrics over REST and, as a separate step, reads such an answer into label and
 * value texts. The service returns raw JSON; listFrom() walks down to the cards and fromJson()
 * reads each one. Absent levels give an empty list, while levels of the wrong type throw.
 */
#include "app/clinician/analytics_dashboard_service.h"

#include "app/identity/auth_state_notifier.h"
#include "app/session/authorized_client.h"
#include "foundation/format_exception.h"
#include "foundation/ref.h"
#include "foundation/strict_object.h"

#include <QLocale>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

const QString kKpiCardsPath = QStringLiteral("/api/v2/analytics/kpi-cards");
const QString kNoValue = QStringLiteral("—");

} // namespace

QString KpiCard::textOf(const Json &value)
{
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The shortest text that reads back as the same number: 0.25 stays "0.25", and 12.0 comes
        // out as "12" and gets its ".0" back below. Exponent forms, infinities and NaN are left
        // without the suffix.
        QString text = QString::number(number, 'g', QLocale::FloatingPointShortest);
        // A fractional number keeps its point even when it is whole: 12.0.
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && qIsFinite(number))
            text += QStringLiteral(".0");
        return text;
    }
    return StrictObject::textForm(value).value_or(QString());
}

KpiCard KpiCard::fromJson(const Json &json)
{
    if (!json.is_object())
        throw FormatException(QStringLiteral("A KPI card is not an object"));
    KpiCard card;
    const auto label = json.find("label");
    if (label != json.end())
        card.label = textOf(*label);
    const auto value = json.find("value");
    // A missing value and an explicit null both show the dash.
    card.value = value == json.end() || value->is_null() ? kNoValue : textOf(*value);
    return card;
}

QList<KpiCard> KpiCard::listFrom(const Json &answer)
{
    QList<KpiCard> cards;
    // An answer that is no object at all counts as having no cards and does not throw, unlike a
    // wrong type further down.
    if (!answer.is_object())
        return cards;
    const auto data = answer.find("data");
    if (data == answer.end() || data->is_null())
        return cards;
    if (!data->is_object())
        throw FormatException(QStringLiteral("KPI \"data\" is not an object"));
    const auto list = data->find("cards");
    if (list == data->end() || list->is_null())
        return cards;
    if (!list->is_array())
        throw FormatException(QStringLiteral("KPI \"cards\" is not a list"));
    // One malformed card throws out of the loop, so the caller gets no partial list.
    for (const Json &card : *list)
        cards.append(fromJson(card));
    return cards;
}

AnalyticsDashboardService::AnalyticsDashboardService(RestJsonClient rest)
    : m_rest(std::move(rest))
{
}

QString AnalyticsDashboardService::kpiCardsPath()
{
    return kKpiCardsPath;
}

QCoro::Task<Json> AnalyticsDashboardService::fetchKpiCards() const
{
    return m_rest.get(kKpiCardsPath);
}

const Provider<AnalyticsDashboardService> analyticsDashboardServiceProvider([](Ref &ref) {
    // Watched only for its effect of rebuilding the service; the state itself is not used.
    ref.watch(authStateProvider);
    return std::make_shared<AnalyticsDashboardService>(RestJsonClient(*ref.read(authorizedClientProvider)));
});

} // namespace np
