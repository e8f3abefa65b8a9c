/*
 * Turns loosely shaped JSON into destination and delivery records and answers questions about
 * their status texts. Each fromJson passes the accepted spellings of a key to the helpers at the
 * top; a spelling that is missing or unusable gives way to the next, and after the last one a
 * default stands in, so a caller gets a record and not an error. Status texts are kept as received
 * and lower-cased only when compared, so an unknown status makes the predicates answer false.
 */
#include "app/ehr/ehr_records.h"

#include "foundation/iso_instant.h"
#include "foundation/strict_object.h"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// The text of the first key that holds a non-empty one.
std::optional<QString> firstText(const Json &json, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto found = json.find(key);
        if (found == json.end())
            continue;
        const std::optional<QString> text = StrictObject::textForm(*found);
        // Blankness is judged on the trimmed text, but the text is returned untrimmed: "  " falls
        // through to the next key, while " a " comes back with its spaces.
        if (text && !text->trimmed().isEmpty())
            return text;
    }
    return std::nullopt;
}

// Numbers are cut toward zero, so 3.9 counts as 3. Text goes through toInt, which takes " 4 " once
// trimmed but refuses "3.9"; a refused value moves on to the next key.
std::optional<int> firstCount(const Json &json, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto found = json.find(key);
        if (found == json.end() || found->is_null())
            continue;
        if (found->is_number()) {
            const double value = std::trunc(found->get<double>());
            // The range is tested before the cast, because converting a double that int cannot
            // hold is undefined behaviour.
            if (std::isfinite(value) && value >= 0 && value <= std::numeric_limits<int>::max())
                return static_cast<int>(value);
            continue;
        }
        if (const std::optional<QString> text = StrictObject::textForm(*found)) {
            bool ok = false;
            const int value = text->trimmed().toInt(&ok);
            if (ok)
                return value;
        }
    }
    return std::nullopt;
}

// Only the first non-empty text is parsed; when it is no time, the later keys are not tried.
std::optional<QDateTime> firstTime(const Json &json, std::initializer_list<const char *> keys)
{
    const std::optional<QString> text = firstText(json, keys);
    if (!text)
        return std::nullopt;
    return tryParseLenientDateTime(*text);
}

} // namespace

bool EhrDestination::isActive() const
{
    return status.toLower() == QLatin1String("active");
}

bool EhrDestination::baaExecuted() const
{
    return baaStatus.toLower() == QLatin1String("executed");
}

EhrDestination EhrDestination::fromJson(const Json &json)
{
    EhrDestination destination;
    if (!json.is_object())
        return destination;
    destination.id = firstText(json, {"id", "destination_id", "destinationId"}).value_or(QString());
    destination.name = firstText(json, {"name", "display_name", "displayName"}).value_or(QString());
    destination.status = firstText(json, {"status"}).value_or(QString());
    destination.baaStatus = firstText(json, {"baa_status", "baaStatus"}).value_or(QString());
    return destination;
}

QList<EhrDestination> EhrIntegrationState::activeDestinations() const
{
    QList<EhrDestination> active;
    for (const EhrDestination &destination : destinations) {
        if (destination.isActive())
            active.append(destination);
    }
    return active;
}

std::optional<EhrDestination> EhrIntegrationState::destination(const QString &id) const
{
    // The first match wins and is returned as a copy, so changing it leaves the list as it was.
    for (const EhrDestination &destination : destinations) {
        if (destination.id == id)
            return destination;
    }
    return std::nullopt;
}

EhrPushDelivery EhrPushDelivery::fromJson(const Json &json)
{
    EhrPushDelivery delivery;
    if (!json.is_object())
        return delivery;
    delivery.destinationId = firstText(json, {"destination_id", "destinationId"}).value_or(QString());
    // Falling back to the field's own value keeps the defaults in the struct: without a usable key
    // the status stays "pending", and below it the attempts stay 0 and the maximum 5.
    delivery.status = firstText(json, {"status"}).value_or(delivery.status);
    delivery.attemptCount =
        firstCount(json, {"attempt_count", "attemptCount"}).value_or(delivery.attemptCount);
    delivery.maxAttempts = firstCount(json, {"max_attempts", "maxAttempts"}).value_or(delivery.maxAttempts);
    delivery.errorMessage = firstText(json, {"error_message", "errorMessage"});
    delivery.blockReason = firstText(json, {"block_reason", "blockReason"});
    delivery.deliveredAt = firstTime(json, {"delivered_at", "deliveredAt"});
    delivery.updatedAt = firstTime(json, {"updated_at", "updatedAt"});
    return delivery;
}

bool EhrPushDelivery::isDelivered() const
{
    return status.toLower() == QLatin1String("delivered");
}

bool EhrPushDelivery::isBlocked() const
{
    return status.toLower() == QLatin1String("blocked");
}

bool EhrPushDelivery::isFailed() const
{
    return status.toLower() == QLatin1String("failed");
}

bool EhrPushDelivery::isRetrying() const
{
    return status.toLower() == QLatin1String("retry");
}

bool EhrPushDelivery::isInProgress() const
{
    // A default record is "pending", so JSON that is no object, or has no status, also counts as
    // in progress.
    const QString lowered = status.toLower();
    return lowered == QLatin1String("pending") || lowered == QLatin1String("in_progress");
}

} // namespace np
