#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace np {

// Turns the steps of automatic updates into troubleshooting events of the
// operation "update". Like every event they are kept only while reporting is
// allowed; the technical diagnostics service decides that.
class UpdateTelemetryService {
public:
    UpdateTelemetryService() = delete;

    // The closed values one step is recorded with.
    struct Classification {
        QString stage;
        QString outcome;
        QString failure;
        QString cause;
    };

    // None for an event that is not an update step.
    static std::optional<Classification> classify(const QString &event, const QString &status);

    // Records one event, or nothing; never throws.
    static QCoro::Task<void> record(QString event, QString status);
};

} // namespace np
