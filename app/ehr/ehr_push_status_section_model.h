#pragma once

#include "app/ehr/ehr_records.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace np {

// The push status card of one note, made from what its screen hands it: the
// destinations (QVariantList of EhrDestination, see ehrDestinationsForQml),
// the note's deliveries (of EhrPushDelivery) and whether they are loading.
// Every destination gets a row; only those that accept a push offer "Push
// Now" or "Retry".
class EhrPushStatusSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        QVariantList destinations READ destinationsForQml WRITE setDestinationsFromQml NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList deliveries READ deliveriesForQml WRITE setDeliveriesFromQml NOTIFY rowsChanged)
    Q_PROPERTY(bool loading READ loading WRITE setLoading NOTIFY loadingChanged)
    // Each: "destinationId", "name", "icon", "colorRole", "subtitle",
    // "actionShown", "actionLabel".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

public:
    explicit EhrPushStatusSectionModel(QObject *parent = nullptr);

    void setDestinations(QList<EhrDestination> destinations);
    void setDeliveries(QList<EhrPushDelivery> deliveries);
    QVariantList destinationsForQml() const;
    void setDestinationsFromQml(const QVariantList &destinations);
    QVariantList deliveriesForQml() const;
    void setDeliveriesFromQml(const QVariantList &deliveries);
    bool loading() const { return m_loading; }
    void setLoading(bool loading);
    QVariantList rows() const { return m_rows; }

    // True when the destination's row offers an action: the section never
    // asks for a push the row did not offer.
    Q_INVOKABLE bool canPush(const QString &destinationId) const;

signals:
    void rowsChanged();
    void loadingChanged();

private:
    void rebuild();

    QList<EhrDestination> m_destinations;
    QList<EhrPushDelivery> m_deliveries;
    bool m_loading = false;
    QVariantList m_rows;
};

} // namespace np
