#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One of the organisation's EHR destinations.
struct EhrDestination {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool isActive READ isActive)
    Q_PROPERTY(bool baaExecuted READ baaExecuted)

public:
    QString id;
    QString name;
    QString status;
    // Of the business associate agreement.
    QString baaStatus;

    bool isActive() const;    // the status, lower-cased, is "active"
    bool baaExecuted() const; // the agreement's status, lower-cased, is "executed"
    // Active with an executed agreement: the only destinations a note may
    // be pushed to.
    bool acceptsPush() const { return isActive() && baaExecuted(); }

    // Lenient: "id" or "destination_id", "name" or "display_name", "status",
    // "baa_status" or "baaStatus"; what is missing reads as empty text.
    static EhrDestination fromJson(const nlohmann::ordered_json &json);
    bool operator==(const EhrDestination &) const = default;
};

// The organisation's destinations and the clinician's bindings to them.
struct EhrIntegrationState {
    QList<EhrDestination> destinations;
    // The destinations the clinician has bound for automatic push.
    QStringList boundDestinationIds;

    // Those whose isActive holds, in list order.
    QList<EhrDestination> activeDestinations() const;
    std::optional<EhrDestination> destination(const QString &id) const;
    bool operator==(const EhrIntegrationState &) const = default;
};

// One delivery of a note to one destination.
struct EhrPushDelivery {
    Q_GADGET
    Q_PROPERTY(QString destinationId MEMBER destinationId)
    Q_PROPERTY(QString status MEMBER status)

public:
    QString destinationId;
    QString status = QStringLiteral("pending");
    int attemptCount = 0;
    int maxAttempts = 5;
    std::optional<QString> errorMessage{};
    std::optional<QString> blockReason{};
    std::optional<QDateTime> deliveredAt{};
    std::optional<QDateTime> updatedAt{};

    // Keys in snake_case or camelCase; empty texts read as none.
    static EhrPushDelivery fromJson(const nlohmann::ordered_json &json);

    bool isDelivered() const;  // "delivered"
    bool isBlocked() const;    // "blocked"
    bool isFailed() const;     // "failed"
    bool isRetrying() const;   // "retry"
    bool isInProgress() const; // "pending" or "in_progress"
    bool operator==(const EhrPushDelivery &) const = default;
};

} // namespace np

Q_DECLARE_METATYPE(np::EhrDestination)
Q_DECLARE_METATYPE(np::EhrPushDelivery)
