#pragma once

// The fixture of a page's route state against the contract backend: the
// states it starts, run to the end of their opening, and the reads and
// answers of the contracts they open against.

#include "tests/support/contract_fault.h"
#include "tests/support/note_context_contract.h"
#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/net/app_config.h"

#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace np::test {

inline const QString kPatientRoute = QStringLiteral("/api/v2/patients/{patientId}");

template<typename State, typename Base = WorkspaceGatewayTest>
class RouteStateTest : public Base {
public:
    using Json = typename Base::Json;

    void SetUp() override
    {
        Base::SetUp();
        if (this->IsSkipped())
            return;
        AppConfig::setApiOriginForTesting(this->backend.origin().toString());
        installNoteContextContract(this->backend);
    }

    void TearDown() override
    {
        dropStates();
        AppConfig::setApiOriginForTesting(std::nullopt);
        Base::TearDown();
    }

    // Gives up every state, and lets what they left waiting end.
    void dropStates()
    {
        states.clear();
        this->settle();
        this->backend.releaseHeld();
        this->settle();
    }

    // A route page started with `args`, its opening run to its end (or, for
    // a held read, to where it waits).
    State &start(const QVariant &args)
    {
        states.push_back(std::make_unique<State>());
        State &state = *states.back();
        state.setArgs(args);
        state.start(*this->container);
        settleOpening(state);
        return state;
    }

    void settleOpening(const State &state)
    {
        this->spinUntil(
            [&] { return state.pageState() != QStringLiteral("loading") || this->backend.heldCount() > 0; });
        if (this->backend.heldCount() == 0)
            this->settle();
    }

    // The reads of the contract under `prefix`.
    int reads(const QString &prefix) const
    {
        int found = 0;
        for (const auto &request : this->backend.requests())
            found += request.method == "GET" && request.path.startsWith(prefix) ? 1 : 0;
        return found;
    }

    // Answers the next read of `route` with `data`.
    void answerWith(const QString &route, const Json &data)
    {
        ContractFault fault = ContractFault::of(ContractFault::Kind::Reply);
        fault.reply = ContractReply::json(200, {{"success", true}, {"data", data}});
        fault.times = 1;
        this->backend.injectFault("GET", route, fault);
    }

    // Arguments that are absent, of another kind, or captured for an
    // earlier sign-in (`stale`) close the page before anything is read.
    void expectArgumentsRefused(const QVariant &stale)
    {
        struct Case {
            const char *name;
            QVariant args;
        } const cases[] = {
            {"absent", QVariant()},
            {"another type", QVariant(QStringLiteral("enc-1"))},
            {"made for an earlier sign-in", stale},
        };
        for (const Case &c : cases) {
            State &state = start(c.args);
            EXPECT_EQ(state.pageState(), QStringLiteral("unavailable")) << c.name;
            EXPECT_TRUE(state.isClosed()) << c.name;
        }
        EXPECT_EQ(reads(QStringLiteral("/api/v2/patients/")), 0) << "no patient is loaded";
    }

    std::vector<std::unique_ptr<State>> states;
};

} // namespace np::test
