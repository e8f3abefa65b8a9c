#pragma once

#include "app/ehr/ehr_records.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace np {

// The look of one destination's push row, shared by the push status section
// and the note screen's export sheet so that both offer the same actions.
struct EhrPushTileMeta {
    // A Material icon name AppIcon draws.
    QString icon;
    // "muted", "positive", "warning", "error" or "primary": the Theme colour
    // the row's QML picks.
    QString colorRole;
    QString subtitle;
    bool actionShown = false;
    // "Push Now" or "Retry"; empty when no action is shown.
    QString actionLabel;

    bool operator==(const EhrPushTileMeta &) const = default;
};

// The delivery that decides each destination's row: the latest updated-at
// (else delivered-at) time wins, equal times keep the one listed first, and
// a delivery without any time replaces only a kept one that has none too.
QHash<QString, EhrPushDelivery> latestDeliveryByDestination(const QList<EhrPushDelivery> &deliveries);

// "Push Now" and "Retry" are offered only to destinations that accept a push
// (active, with an executed agreement).
EhrPushTileMeta pushTileMeta(const std::optional<EhrPushDelivery> &latest, const EhrDestination &destination);

// Local time as "MM/dd/yyyy HH:mm" with the year unpadded: "03/07/2025 14:05".
QString formatTimestamp(const QDateTime &time);

// One row per destination, in the order given, for QML: "destinationId",
// "name", "icon", "colorRole", "subtitle", "actionShown", "actionLabel".
QVariantList ehrPushRows(const QList<EhrDestination> &destinations, const QList<EhrPushDelivery> &deliveries);

// What a screen hands the push status section.
QVariantList ehrDestinationsForQml(const QList<EhrDestination> &destinations);
QVariantList ehrDeliveriesForQml(const QList<EhrPushDelivery> &deliveries);

} // namespace np
