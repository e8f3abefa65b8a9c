/*
 * Maps an update event and its status to a stage, an outcome, a failure and a cause, and passes
 * them to the technical diagnostics service. The event alone picks the stage and decides whether
 * anything is recorded; the status only influences the outcome, from which failure and cause
 * follow. classify has no side effects, and record awaits the service only when classify returned
 * a value.
 */
#include "app/updates/update_telemetry_service.h"

#include "app/diagnostics/technical_diagnostics_service.h"

#include <QHash>

namespace np {

namespace {

// Built on the first call and shared afterwards. An event missing from this table is dropped by
// record, whatever its status.
const QHash<QString, QString> &stageByEvent()
{
    static const QHash<QString, QString> stages{
        {QStringLiteral("auto_update_init"), QStringLiteral("start")},
        {QStringLiteral("update_check"), QStringLiteral("request")},
        {QStringLiteral("update_checking"), QStringLiteral("request")},
        {QStringLiteral("update_available"), QStringLiteral("server_processing")},
        {QStringLiteral("update_not_available"), QStringLiteral("complete")},
        {QStringLiteral("update_downloaded"), QStringLiteral("delivery")},
        {QStringLiteral("update_installing"), QStringLiteral("delivery")},
        {QStringLiteral("update_error"), QStringLiteral("delivery")},
        {QStringLiteral("update_cancelled"), QStringLiteral("delivery")},
    };
    return stages;
}

// The status is tested first and wins over the event: "update_error" with "ok" gives "succeeded",
// while "update_error" with an empty status falls through to the event and gives "failed". The
// comparisons are case-sensitive.
QString outcomeOf(const QString &event, const QString &status)
{
    if (status == QLatin1String("error") || status == QLatin1String("failed"))
        return QStringLiteral("failed");
    if (status == QLatin1String("cancelled"))
        return QStringLiteral("cancelled");
    if (status == QLatin1String("ok") || status == QLatin1String("dispatched")
        || status == QLatin1String("success"))
        return QStringLiteral("succeeded");
    // Any other status says how far a step got, read by the step it belongs to.
    if (event == QLatin1String("update_error"))
        return QStringLiteral("failed");
    if (event == QLatin1String("update_cancelled"))
        return QStringLiteral("cancelled");
    if (event == QLatin1String("update_not_available"))
        return QStringLiteral("succeeded");
    return QStringLiteral("started");
}

} // namespace

std::optional<UpdateTelemetryService::Classification> UpdateTelemetryService::classify(const QString &event,
                                                                                       const QString &status)
{
    const auto stage = stageByEvent().constFind(event);
    if (stage == stageByEvent().constEnd())
        return std::nullopt;
    Classification classification{*stage, outcomeOf(event, status), QStringLiteral("none"),
                                  QStringLiteral("none")};
    // Only a failure replaces the two "none" values; a cancelled step keeps them. For example,
    // "update_check" with "error" becomes "request", "failed", "unknown", "updater_error".
    if (classification.outcome == QLatin1String("failed")) {
        classification.failure = QStringLiteral("unknown");
        classification.cause = QStringLiteral("updater_error");
    }
    return classification;
}

// The strings are taken by value so that the coroutine owns them in its frame and does not depend
// on the caller's copies.
QCoro::Task<void> UpdateTelemetryService::record(QString event, QString status)
{
    const std::optional<Classification> classification = classify(event, status);
    if (!classification)
        co_return;
    TechnicalDiagnosticsService::RecordOptions options;
    options.failure = classification->failure;
    options.cause = classification->cause;
    QString operation = QString::fromLatin1("update");
    co_await TechnicalDiagnosticsService::record(std::move(operation), classification->outcome,
                                                 classification->stage, std::move(options));
}

} // namespace np
