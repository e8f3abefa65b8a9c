/*
 * Checks how EHR destinations and push deliveries are read from JSON, how one delivery is chosen
 * for each destination, and how that choice becomes the icon, colour role, subtitle and action of
 * a push tile. It works on plain values, with no server and no window. deliveryAt and
 * destinationOf build the inputs; times are minutes after one fixed UTC instant, so a case only
 * has to say which delivery is later. The tables give the expected result beside the input, and
 * the looped ones print the row's status or subtitle when it fails.
 */
#include "app/ehr/ehr_push_rows.h"
#include "app/ehr/ehr_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Both records take camelCase and snake_case keys, so the inputs mix them: baaStatus in one
// destination and baa_status in the next, destination_id in one delivery and destinationId in the
// other.
TEST(EhrRecords, ReadLenientlyWithTheirDefaults)
{
    const EhrDestination destination = EhrDestination::fromJson(
        Json::parse(R"({"id": "d1", "name": "Epic", "status": "ACTIVE", "baaStatus": "Executed"})"));
    EXPECT_TRUE(destination.isActive());
    EXPECT_TRUE(destination.baaExecuted());
    // Accepting a push takes both conditions: an active status and an executed agreement, each
    // compared without regard to case.
    EXPECT_TRUE(destination.acceptsPush());
    const EhrDestination pending = EhrDestination::fromJson(
        Json::parse(R"({"id": "d2", "name": "Cerner", "status": "active", "baa_status": "pending"})"));
    EXPECT_TRUE(pending.isActive());
    // Being active is not enough while the agreement is still pending.
    EXPECT_FALSE(pending.acceptsPush());
    // Case is folded but spaces are not trimmed, so a leading space makes the status something
    // other than active. The missing name and agreement do not make the read fail.
    EXPECT_FALSE(EhrDestination::fromJson(Json::parse(R"({"id": "d3", "status": " active"})")).isActive());

    const EhrPushDelivery bare = EhrPushDelivery::fromJson(Json::parse(R"({"destination_id": "d1"})"));
    // A delivery that names only its destination reads as pending, with no attempt made out of
    // five.
    EXPECT_EQ(bare.status, QStringLiteral("pending"));
    EXPECT_EQ(bare.attemptCount, 0);
    EXPECT_EQ(bare.maxAttempts, 5);
    EXPECT_FALSE(bare.errorMessage || bare.blockReason || bare.deliveredAt || bare.updatedAt);
    // Follows from the default status: pending counts as in progress.
    EXPECT_TRUE(bare.isInProgress());

    const EhrPushDelivery full = EhrPushDelivery::fromJson(Json::parse(
        R"({"destinationId": "d1", "status": "Failed", "attemptCount": 3, "maxAttempts": 4, "errorMessage": "",
            "block_reason": "No consent", "updated_at": "2026-01-05T10:00:00Z"})"));
    EXPECT_TRUE(full.isFailed());
    EXPECT_EQ(full.attemptCount, 3);
    EXPECT_EQ(full.maxAttempts, 4);
    EXPECT_FALSE(full.errorMessage) << "an empty message is none";
    EXPECT_EQ(full.blockReason, QStringLiteral("No consent"));
    // The trailing Z is read as UTC, so the moment does not depend on the time zone of the
    // machine.
    EXPECT_EQ(full.updatedAt, QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC));
}

// The predicates fold case themselves, since the status is set directly here and has not passed
// through fromJson.
TEST(EhrRecords, StatusPredicatesLowerCaseTheStatus)
{
    struct Case {
        const char *status;
        bool delivered, blocked, failed, retrying, inProgress;
    };
    // The flags follow the field order: delivered, blocked, failed, retrying, in progress. No row
    // sets more than one, and queued sets none, so an unknown status is not mistaken for progress.
    const std::vector<Case> cases{
        {"DELIVERED", true, false, false, false, false},   {"blocked", false, true, false, false, false},
        {"Failed", false, false, true, false, false},      {"retry", false, false, false, true, false},
        {"In_Progress", false, false, false, false, true}, {"pending", false, false, false, false, true},
        {"queued", false, false, false, false, false}};
    for (const Case &c : cases) {
        EhrPushDelivery delivery;
        delivery.status = QString::fromLatin1(c.status);
        EXPECT_EQ(delivery.isDelivered(), c.delivered) << c.status;
        EXPECT_EQ(delivery.isBlocked(), c.blocked) << c.status;
        EXPECT_EQ(delivery.isFailed(), c.failed) << c.status;
        EXPECT_EQ(delivery.isRetrying(), c.retrying) << c.status;
        EXPECT_EQ(delivery.isInProgress(), c.inProgress) << c.status;
    }
}

// --- Latest delivery per destination -------------------------------------------------

EhrPushDelivery deliveryAt(const char *status, std::optional<int> updatedMinute,
                           std::optional<int> deliveredMinute = {})
{
    // A time stays unset unless its minute is given. For example, deliveryAt("delivered", 30, 5)
    // was updated at 10:30 and delivered at 10:05, while deliveryAt("failed", std::nullopt) has no
    // time at all.
    EhrPushDelivery delivery;
    delivery.destinationId = QStringLiteral("d1");
    delivery.status = QString::fromLatin1(status);
    const QDateTime base(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
    if (updatedMinute)
        delivery.updatedAt = base.addSecs(60 * *updatedMinute);
    if (deliveredMinute)
        delivery.deliveredAt = base.addSecs(60 * *deliveredMinute);
    return delivery;
}

// One list of deliveries to the same destination and the one that must win. The winner is told by
// its status, so the deliveries within a case need different statuses.
struct LatestCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters and
    // digits, as GoogleTest requires.
    const char *name;
    std::vector<EhrPushDelivery> deliveries;
    const char *winner; // the status of the delivery that decides
};

class LatestDelivery : public ::testing::TestWithParam<LatestCase> {};

TEST_P(LatestDelivery, PicksTheDeliveryThatDecidesTheRow)
{
    const LatestCase &c = GetParam();
    const auto latest =
        latestDeliveryByDestination(QList<EhrPushDelivery>(c.deliveries.begin(), c.deliveries.end()));
    // All the deliveries go to d1, so they must collapse into one entry however many there are.
    ASSERT_EQ(latest.size(), 1);
    EXPECT_EQ(latest.value(QStringLiteral("d1")).status.toStdString(), c.winner);
}

// The time that counts is updatedAt, with deliveredAt used only when there is no update. In
// UpdateBeatsDeliveredAt the delivered one counts as 10:04 although it was delivered at 10:20, so
// the failure updated at 10:06 wins. A later time replaces an earlier one and an equal time does
// not. A delivery without a time replaces only another without one, in which case the last listed
// wins.
INSTANTIATE_TEST_SUITE_P(
    Deliveries, LatestDelivery,
    ::testing::Values(
        LatestCase{"LaterUpdateWins", {deliveryAt("failed", 5), deliveryAt("delivered", 9)}, "delivered"},
        LatestCase{
            "LaterUpdateWinsListedFirst", {deliveryAt("delivered", 9), deliveryAt("failed", 5)}, "delivered"},
        LatestCase{"EqualTimesKeepTheFirst", {deliveryAt("failed", 5), deliveryAt("delivered", 5)}, "failed"},
        LatestCase{"DeliveredAtCountsWithoutUpdate",
                   {deliveryAt("failed", 5), deliveryAt("delivered", std::nullopt, 7)},
                   "delivered"},
        LatestCase{
            "UpdateBeatsDeliveredAt", {deliveryAt("delivered", 4, 20), deliveryAt("failed", 6)}, "failed"},
        LatestCase{"TimelessNeverReplacesATimedOne",
                   {deliveryAt("failed", 5), deliveryAt("delivered", std::nullopt)},
                   "failed"},
        LatestCase{"TimelessReplacesTimeless",
                   {deliveryAt("failed", std::nullopt), deliveryAt("blocked", std::nullopt)},
                   "blocked"},
        LatestCase{"TimedReplacesTimeless",
                   {deliveryAt("failed", std::nullopt), deliveryAt("blocked", 1)},
                   "blocked"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LatestDeliveries, AreKeptPerDestination)
{
    EhrPushDelivery other = deliveryAt("delivered", 1);
    // deliveryAt files everything under d1, so the second destination has to be set afterwards.
    // Its update at 10:01 is older than the one at 10:09 for d1 and must still be kept.
    other.destinationId = QStringLiteral("d2");
    const auto latest = latestDeliveryByDestination({deliveryAt("failed", 9), other});
    EXPECT_EQ(latest.value(QStringLiteral("d1")).status, QStringLiteral("failed"));
    EXPECT_EQ(latest.value(QStringLiteral("d2")).status, QStringLiteral("delivered"));
}

// --- The row look -----------------------------------------------------------------

EhrDestination destinationOf(const char *status, const char *baa)
{
    // Filled by position: id, name, status, agreement status. Reordering the fields of
    // EhrDestination would swap these strings without a compile error.
    return EhrDestination{QStringLiteral("d1"), QStringLiteral("Epic"), QString::fromLatin1(status),
                          QString::fromLatin1(baa)};
}

// An action needs a destination that accepts a push and either no delivery yet, which gives Push
// Now, or a failed one, which gives Retry. A delivered, blocked, retrying or unknown delivery
// offers none, even to an eligible destination.
TEST(PushTileMeta, ActionsOnlyForDestinationsThatAcceptAPush)
{
    EhrPushDelivery failed = deliveryAt("failed", 1);
    struct Case {
        std::optional<EhrPushDelivery> latest;
        const char *status;
        const char *baa;
        bool shown;
        // Empty whenever the action is hidden; the label is compared in those rows too.
        const char *label;
    };
    const std::vector<Case> cases{
        {std::nullopt, "active", "executed", true, "Push Now"},
        {std::nullopt, "active", "pending", false, ""},
        {std::nullopt, "inactive", "executed", false, ""},
        {failed, "ACTIVE", "EXECUTED", true, "Retry"},
        {failed, "active", "not_started", false, ""},
        {failed, "disabled", "executed", false, ""},
        {deliveryAt("delivered", 1), "active", "executed", false, ""},
        {deliveryAt("blocked", 1), "active", "executed", false, ""},
        {deliveryAt("retry", 1), "active", "executed", false, ""},
        {deliveryAt("mystery", 1), "active", "executed", false, ""},
    };
    for (const Case &c : cases) {
        const EhrPushTileMeta meta = pushTileMeta(c.latest, destinationOf(c.status, c.baa));
        const std::string where =
            (c.latest ? c.latest->status.toStdString() : "none") + " " + c.status + " " + c.baa;
        EXPECT_EQ(meta.actionShown, c.shown) << where;
        EXPECT_EQ(meta.actionLabel.toStdString(), c.label) << where;
    }
}

TEST(PushTileMeta, LooksAndSubtitlesByDeliveryState)
{
    const EhrDestination destination = destinationOf("active", "executed");
    EhrPushDelivery delivered = deliveryAt("delivered", std::nullopt);
    // Updated at 10:30 but delivered at 10:05. The subtitle must show 10:05: here deliveredAt
    // comes first, the reverse of the order used to pick the latest delivery.
    EhrPushDelivery deliveredAt = deliveryAt("delivered", 30, 5);
    EhrPushDelivery updatedOnly = deliveryAt("delivered", 30);
    EhrPushDelivery blocked = deliveryAt("blocked", 1);
    EhrPushDelivery blockedWithReason = blocked;
    blockedWithReason.blockReason = QStringLiteral("Patient opted out");
    EhrPushDelivery failed = deliveryAt("failed", 1);
    EhrPushDelivery failedWithMessage = failed;
    failedWithMessage.errorMessage = QStringLiteral("Endpoint rejected the document");
    EhrPushDelivery retrying = deliveryAt("retry", 1);
    retrying.attemptCount = 2;
    retrying.maxAttempts = 5;
    // Keeps the default counts, which is why its subtitle reads attempt 0/5.
    EhrPushDelivery inProgress = deliveryAt("in_progress", 1);
    // Must stay the same instant as the base in deliveryAt, because the expected subtitles are
    // computed from it: 300 seconds is minute 5 and 1800 seconds is minute 30.
    const QDateTime base(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);

    struct Case {
        std::optional<EhrPushDelivery> latest;
        const char *icon;
        const char *role;
        QString subtitle;
    };
    const std::vector<Case> cases{
        {std::nullopt, "radio_button_unchecked", "muted", QStringLiteral("Not sent yet.")},
        {delivered, "check_circle", "positive", QStringLiteral("Sent successfully.")},
        {deliveredAt, "check_circle", "positive",
         QStringLiteral("Sent ") + formatTimestamp(base.addSecs(300))},
        {updatedOnly, "check_circle", "positive",
         QStringLiteral("Sent ") + formatTimestamp(base.addSecs(1800))},
        {blocked, "warning", "warning", QStringLiteral("Blocked by compliance gate.")},
        {blockedWithReason, "warning", "warning", QStringLiteral("Patient opted out")},
        {failed, "error_outline", "error", QStringLiteral("Delivery failed. Retry available.")},
        {failedWithMessage, "error_outline", "error", QStringLiteral("Endpoint rejected the document")},
        {retrying, "sync", "primary", QStringLiteral("Pushing... attempt 2/5")},
        {inProgress, "sync", "primary", QStringLiteral("Pushing... attempt 0/5")},
        {deliveryAt("archived", 1), "info", "muted", QStringLiteral("Unknown delivery status.")},
    };
    for (const Case &c : cases) {
        const EhrPushTileMeta meta = pushTileMeta(c.latest, destination);
        EXPECT_EQ(meta.icon.toStdString(), c.icon) << c.subtitle.toStdString();
        EXPECT_EQ(meta.colorRole.toStdString(), c.role) << c.subtitle.toStdString();
        EXPECT_EQ(meta.subtitle, c.subtitle);
    }
}

// The form is month/day/year and a 24-hour clock. Seconds are cut off, not rounded: 14:05:59 shows
// as 14:05.
TEST(FormatTimestamp, PadsAllButTheYearInLocalTime)
{
    const QDateTime local(QDate(2025, 3, 7), QTime(14, 5, 59), Qt::LocalTime);
    EXPECT_EQ(formatTimestamp(local), QStringLiteral("03/07/2025 14:05"));
    EXPECT_EQ(formatTimestamp(local.toUTC()), QStringLiteral("03/07/2025 14:05"))
        << "converted back to local";
    // Year 987 keeps its three digits, while midnight is padded to 00:00.
    EXPECT_EQ(formatTimestamp(QDateTime(QDate(987, 12, 31), QTime(0, 0), Qt::LocalTime)),
              QStringLiteral("12/31/987 00:00"));
}

} // namespace
} // namespace np::test
