/*
 * Turns destinations and their deliveries into the rows QML draws. ehrPushRows first reduces the
 * deliveries to one per destination, then has pushTileMeta choose icon, colour role, subtitle and
 * action for each destination. The functions keep no state, so equal input gives equal rows as
 * long as the local time zone stays the same. The last two functions wrap the records themselves
 * in variants, for handing them through QML unchanged.
 */
#include "app/ehr/ehr_push_rows.h"

#include <QVariant>

namespace np {

namespace {

// Ranks deliveries by their last change. The subtitle of a delivered row prefers the two times in
// the opposite order, because it reports when the note was sent.
std::optional<QDateTime> timeOf(const EhrPushDelivery &delivery)
{
    return delivery.updatedAt ? delivery.updatedAt : delivery.deliveredAt;
}

QString twoDigits(int value)
{
    // Two is a minimum width: 7 becomes "07" and 12 stays "12".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The single place where an action is switched on, so no row can offer one to a destination that
// refuses pushes. Without acceptance the meta comes back as given, with actionShown false and an
// empty label.
EhrPushTileMeta withAction(EhrPushTileMeta meta, const EhrDestination &destination, const QString &label)
{
    if (destination.acceptsPush()) {
        meta.actionShown = true;
        meta.actionLabel = label;
    }
    return meta;
}

} // namespace

QHash<QString, EhrPushDelivery> latestDeliveryByDestination(const QList<EhrPushDelivery> &deliveries)
{
    QHash<QString, EhrPushDelivery> latest;
    for (const EhrPushDelivery &delivery : deliveries) {
        const auto kept = latest.constFind(delivery.destinationId);
        if (kept != latest.constEnd()) {
            const std::optional<QDateTime> keptTime = timeOf(*kept);
            const std::optional<QDateTime> time = timeOf(delivery);
            // For one destination with times 10:00, 10:00, none and 11:00 in that order, the first
            // is kept through the second and third, and the fourth replaces it. If the kept one
            // has no time, the next delivery always replaces it.
            if (keptTime && (!time || *keptTime >= *time))
                continue;
        }
        latest.insert(delivery.destinationId, delivery);
    }
    return latest;
}

EhrPushTileMeta pushTileMeta(const std::optional<EhrPushDelivery> &latest, const EhrDestination &destination)
{
    // No delivery is a normal state, not an error: the row offers the first push if the
    // destination accepts one.
    if (!latest) {
        return withAction({QStringLiteral("radio_button_unchecked"),
                           QStringLiteral("muted"),
                           QStringLiteral("Not sent yet."),
                           false,
                           {}},
                          destination, QStringLiteral("Push Now"));
    }
    const EhrPushDelivery &delivery = *latest;
    // The checks run in order and the first match decides the row. Only the failed case below goes
    // through withAction, so delivered, blocked, running and unknown deliveries offer no action
    // even where the destination accepts pushes.
    if (delivery.isDelivered()) {
        const std::optional<QDateTime> sentAt =
            delivery.deliveredAt ? delivery.deliveredAt : delivery.updatedAt;
        const QString subtitle = sentAt ? QStringLiteral("Sent ") + formatTimestamp(*sentAt)
                                        : QStringLiteral("Sent successfully.");
        return {QStringLiteral("check_circle"), QStringLiteral("positive"), subtitle, false, {}};
    }
    if (delivery.isBlocked()) {
        return {QStringLiteral("warning"),
                QStringLiteral("warning"),
                delivery.blockReason.value_or(QStringLiteral("Blocked by compliance gate.")),
                false,
                {}};
    }
    if (delivery.isFailed()) {
        return withAction(
            {QStringLiteral("error_outline"),
             QStringLiteral("error"),
             delivery.errorMessage.value_or(QStringLiteral("Delivery failed. Retry available.")),
             false,
             {}},
            destination, QStringLiteral("Retry"));
    }
    if (delivery.isRetrying() || delivery.isInProgress()) {
        // With attemptCount 2 and maxAttempts 5 this reads "Pushing... attempt 2/5".
        return {
            QStringLiteral("sync"),
            QStringLiteral("primary"),
            QStringLiteral("Pushing... attempt %1/%2").arg(delivery.attemptCount).arg(delivery.maxAttempts),
            false,
            {}};
    }
    return {QStringLiteral("info"),
            QStringLiteral("muted"),
            QStringLiteral("Unknown delivery status."),
            false,
            {}};
}

QString formatTimestamp(const QDateTime &time)
{
    // Date and clock both come from the one converted value, so they agree across midnight: 23:30
    // UTC on 7 March 2025 shows as "03/08/2025 01:30" at UTC+2.
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return twoDigits(date.month()) + QLatin1Char('/') + twoDigits(date.day()) + QLatin1Char('/')
           + QString::number(date.year()) + QLatin1Char(' ') + twoDigits(clock.hour()) + QLatin1Char(':')
           + twoDigits(clock.minute());
}

QVariantList ehrPushRows(const QList<EhrDestination> &destinations, const QList<EhrPushDelivery> &deliveries)
{
    const QHash<QString, EhrPushDelivery> latest = latestDeliveryByDestination(deliveries);
    QVariantList rows;
    // Destinations drive the loop, so a delivery whose destination is not in the list produces no
    // row.
    for (const EhrDestination &destination : destinations) {
        const auto found = latest.constFind(destination.id);
        const EhrPushTileMeta meta = pushTileMeta(
            found == latest.constEnd() ? std::nullopt : std::optional<EhrPushDelivery>(*found), destination);
        rows.append(QVariantMap{{QStringLiteral("destinationId"), destination.id},
                                {QStringLiteral("name"), destination.name},
                                {QStringLiteral("icon"), meta.icon},
                                {QStringLiteral("colorRole"), meta.colorRole},
                                {QStringLiteral("subtitle"), meta.subtitle},
                                {QStringLiteral("actionShown"), meta.actionShown},
                                {QStringLiteral("actionLabel"), meta.actionLabel}});
    }
    return rows;
}

QVariantList ehrDestinationsForQml(const QList<EhrDestination> &destinations)
{
    QVariantList list;
    // Each record is stored as its own C++ type, which lets the section model's setters convert it
    // back.
    for (const EhrDestination &destination : destinations)
        list.append(QVariant::fromValue(destination));
    return list;
}

QVariantList ehrDeliveriesForQml(const QList<EhrPushDelivery> &deliveries)
{
    QVariantList list;
    for (const EhrPushDelivery &delivery : deliveries)
        list.append(QVariant::fromValue(delivery));
    return list;
}

} // namespace np
