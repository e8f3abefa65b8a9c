#pragma once

#include "app/signin/sign_in_diagnostics.h"
#include "foundation/one_shot.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace np::test {

// Diagnostics that remember each sign-in event, coverage confirmation and
// choice asked for. The limited choice is offered while `available`, holds
// while `enabled`, and is saved at once unless `hold` is set (then when it
// completes); `refuse` makes every change not take effect, `fail` makes it
// throw.
class RecordingDiagnostics : public SignInDiagnostics {
public:
    QCoro::Task<std::optional<QString>> record(QString operation, QString outcome, QString stage,
                                               DiagnosticRecordOptions options) override
    {
        events << QStringList{operation, outcome, stage, options.failure, options.cause}.join(u'/');
        co_return std::nullopt;
    }
    QCoro::Task<bool> setLegalCoverageConfirmed(qint64 identityGeneration) override
    {
        confirmed.append(identityGeneration);
        co_return confirms;
    }
    bool preAuthSignInChoiceAvailable() const override { return available; }
    bool preAuthSignInChoiceActive() const override { return enabled; }
    QCoro::Task<bool> setPreAuthSignInChoice(bool on) override
    {
        asked.append(on);
        if (hold) {
            auto waiting = hold->wait();
            co_await std::move(waiting);
        }
        if (fail)
            throw std::runtime_error("the choice could not be stored");
        if (refuse)
            co_return false;
        enabled = on;
        announce();
        co_return true;
    }
    QMetaObject::Connection onChanged(QObject *context, std::function<void()> changed) override
    {
        listeners.emplace_back(context, std::move(changed));
        return {};
    }

    // What the runtime's change signal does.
    void announce()
    {
        for (auto &[context, changed] : listeners) {
            if (context)
                changed();
        }
    }

    QStringList events;
    QList<qint64> confirmed;
    bool confirms = true;
    QList<bool> asked;
    bool available = false;
    bool enabled = false;
    bool refuse = false;
    bool fail = false;
    std::optional<OneShot> hold;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> listeners;
};

} // namespace np::test
