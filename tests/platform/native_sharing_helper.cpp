// A second process of the same user, driven line by line over its standard
// input, for what is shared between processes:
//   lock <path>           takes the file lock, says "held" or "busy", and
//                         keeps it until its input ends;
//   flag <folder> <name>  opens the deny flag, says "opened" or "failed",
//                         then answers "set", "reset" and "state" with the
//                         flag's state ("set" or "clear") until its input ends.
#include "platform/diagnostics_deny_signal.h"
#include "platform/file_lock.h"

#include <iostream>
#include <string>

namespace {

void say(const std::string &line)
{
    std::cout << line << std::endl;
}

void waitForEndOfInput()
{
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

const char *stateOf(const np::DiagnosticsDenySignals &flags, np::DiagnosticsDenySignals::Handle handle)
{
    return flags.isSet(handle) ? "set" : "clear";
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lock" && argc == 3) {
        const auto held = np::HeldFileLock::tryTake(QString::fromLocal8Bit(argv[2]));
        say(held.has_value() ? "held" : "busy");
        waitForEndOfInput();
        return 0;
    }
    if (mode == "flag" && argc == 4) {
        np::DiagnosticsDenySignals flags(QString::fromLocal8Bit(argv[2]));
        const auto handle = flags.open(QString::fromLocal8Bit(argv[3]));
        say(handle > 0 ? "opened" : "failed");
        std::string command;
        while (std::getline(std::cin, command)) {
            if (command == "set") {
                flags.set(handle);
            } else if (command == "reset") {
                flags.reset(handle);
            }
            say(stateOf(flags, handle));
        }
        return 0;
    }
    return 64;
}
