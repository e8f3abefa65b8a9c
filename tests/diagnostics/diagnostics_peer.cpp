// Another copy of the application's diagnostics, in its own process, on the
// folder named by its argument: the second copy of the cross-process tests.
// It reads one command per line and answers one line:
//   launch | signin | record | deny | allow | refresh  -> "ok" or "refused"
//   state -> "<allowed> <pending> <queue file exists> <consent epoch> <queue epoch>"

#include "app/diagnostics/technical_diagnostics_service.h"
#include "tests/support/contract_backend.h"
#include "tests/support/live_diagnostics.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using np::TechnicalDiagnosticsService;

const char *answer(bool ok)
{
    return ok ? "ok" : "refused";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    np::test::ContractBackend backend;
    np::test::LiveDiagnostics live(backend, QString::fromLocal8Bit(argv[1]));
    std::string command;
    while (std::getline(std::cin, command)) {
        std::string reply = "ok";
        if (command == "launch") {
            live.launch();
        } else if (command == "signin") {
            reply = answer(live.signIn());
        } else if (command == "record") {
            reply = answer(live.recordFailure().has_value());
        } else if (command == "deny" || command == "allow") {
            reply = answer(
                np::test::runTask(TechnicalDiagnosticsService::setReportingAllowed(command == "allow")));
        } else if (command == "refresh") {
            np::test::runTask(live.runtime().refreshConsent());
        } else if (command == "state") {
            auto &runtime = live.runtime();
            reply = std::string(TechnicalDiagnosticsService::reportingAllowed() ? "allowed" : "off") + " "
                    + std::to_string(runtime.pendingCount()) + " "
                    + (QFileInfo::exists(runtime.store()->queueFilePath()) ? "file" : "nofile") + " "
                    + runtime.consentEpoch().value_or(QStringLiteral("-")).toStdString() + " "
                    + runtime.queueEpoch().value_or(QStringLiteral("-")).toStdString();
        } else {
            reply = "unknown";
        }
        std::cout << reply << std::endl;
    }
    return 0;
}
