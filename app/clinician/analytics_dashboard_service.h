#pragma once

#include "app/session/rest_json_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace np {

// One key metric as the reports screen shows it.
struct KpiCard {
    QString label; // empty when the card has none
    QString value; // "—" when the card has none

    bool operator==(const KpiCard &) const = default;

    // A card object of the answer's list; FormatException for anything else.
    static KpiCard fromJson(const nlohmann::ordered_json &json);
    // {"data": {"cards": [...]}}: no "data" or no "cards" is no cards; cards
    // that are not a list, or a card that is not an object, is a
    // FormatException.
    static QList<KpiCard> listFrom(const nlohmann::ordered_json &answer);
    // A number in its plain decimal form, any other value as its text.
    static QString textOf(const nlohmann::ordered_json &value);
};

// The clinician's key metrics. A plain REST client of the application's API
// origin, on the session's authorised client: the token goes only to the
// origin that issued it.
class AnalyticsDashboardService {
public:
    explicit AnalyticsDashboardService(RestJsonClient rest);

    static QString kpiCardsPath(); // "/api/v2/analytics/kpi-cards"

    // The answer's JSON object (empty for an empty body); ApiException for a
    // status outside 200 to 299 or the network error for a transport failure.
    QCoro::Task<nlohmann::ordered_json> fetchKpiCards() const;

private:
    RestJsonClient m_rest;
};

// Made again whenever the signed-in state changes.
extern const Provider<AnalyticsDashboardService> analyticsDashboardServiceProvider;

} // namespace np
