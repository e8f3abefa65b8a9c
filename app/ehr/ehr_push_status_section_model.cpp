/*
 * Holds one note's destinations and deliveries and derives the push rows from them. The QML
 * setters unpack variants and hand over to the typed setters, which rebuild the rows only when
 * their input really changed. Loading is kept apart and never touches the rows.
 */
#include "app/ehr/ehr_push_status_section_model.h"

#include "app/ehr/ehr_push_rows.h"

#include <QVariantMap>

#include <utility>

namespace np {

EhrPushStatusSectionModel::EhrPushStatusSectionModel(QObject *parent)
    : QObject(parent)
{
}

void EhrPushStatusSectionModel::setDestinations(QList<EhrDestination> destinations)
{
    if (m_destinations == destinations)
        return;
    m_destinations = std::move(destinations);
    // Either input may arrive first; until the other does, rows are built with it empty.
    rebuild();
}

void EhrPushStatusSectionModel::setDeliveries(QList<EhrPushDelivery> deliveries)
{
    if (m_deliveries == deliveries)
        return;
    m_deliveries = std::move(deliveries);
    rebuild();
}

QVariantList EhrPushStatusSectionModel::destinationsForQml() const
{
    return ehrDestinationsForQml(m_destinations);
}

void EhrPushStatusSectionModel::setDestinationsFromQml(const QVariantList &destinations)
{
    QList<EhrDestination> read;
    for (const QVariant &value : destinations) {
        // Foreign values are skipped, because value() would turn them into default records and so
        // into bogus rows.
        if (value.canConvert<EhrDestination>())
            read.append(value.value<EhrDestination>());
    }
    setDestinations(std::move(read));
}

QVariantList EhrPushStatusSectionModel::deliveriesForQml() const
{
    return ehrDeliveriesForQml(m_deliveries);
}

void EhrPushStatusSectionModel::setDeliveriesFromQml(const QVariantList &deliveries)
{
    QList<EhrPushDelivery> read;
    for (const QVariant &value : deliveries) {
        if (value.canConvert<EhrPushDelivery>())
            read.append(value.value<EhrPushDelivery>());
    }
    setDeliveries(std::move(read));
}

void EhrPushStatusSectionModel::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

bool EhrPushStatusSectionModel::canPush(const QString &destinationId) const
{
    // Answers from the built rows, so it agrees with what is displayed; an unknown id gives false.
    for (const QVariant &row : m_rows) {
        const QVariantMap map = row.toMap();
        if (map.value(QStringLiteral("destinationId")).toString() == destinationId)
            return map.value(QStringLiteral("actionShown")).toBool();
    }
    return false;
}

void EhrPushStatusSectionModel::rebuild()
{
    m_rows = ehrPushRows(m_destinations, m_deliveries);
    // Emitted after m_rows is replaced, so handlers read the new rows.
    emit rowsChanged();
}

} // namespace np
