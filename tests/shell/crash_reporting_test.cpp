/*
 * Hands errors to the shell's three capture calls, for the toolkit, the zone and the platform, and
 * inspects the documents that end up in the recording fixture's queue. Each test captures first,
 * then runs the event loop, then reads the queue. A document is judged by its cause and, for a QML
 * error, by a fingerprint made from the source position instead of the message.
 */
#include "app/diagnostics/diagnostic_event.h"
#include "app/shell/crash_reporting.h"
#include "app/shell/qml_error_exception.h"
#include "foundation/provider_container.h"
#include "tests/diagnostics/recording_fixture.h"

#include <QCoreApplication>
#include <QQmlError>

#include <gtest/gtest.h>

namespace np::test {
namespace {

// The shell's crash reporting, as start-up's hooks call it, recording into
// the diagnostics' in-memory queue.
class ShellCrashReporting : public Recording {
protected:
    std::shared_ptr<CrashReporting> reporting() { return container.read(crashReportingProvider); }

    ProviderContainer container;
};

TEST_F(ShellCrashReporting, AQmlErrorIsRecordedAtItsSourceFileAndLine)
{
    QQmlError warning;
    warning.setUrl(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/StartupAuthGate.qml")));
    warning.setLine(42);
    warning.setDescription(QStringLiteral("TypeError: Cannot read property 'name' of null"));

    // The exception wraps the whole QQmlError, so its URL and line reach the recorder through an
    // ordinary exception_ptr.
    reporting()->captureToolkitError(std::make_exception_ptr(QmlErrorException(warning)),
                                     QStringLiteral("QML engine"));
    QCoreApplication::processEvents();

    ASSERT_EQ(queue.queued.size(), 1u);
    const auto &document = queue.queued.front();
    EXPECT_EQ(text(document, "cause"), "unhandled_toolkit");
    EXPECT_EQ(text(document, "fingerprint"),
              DiagnosticEvent::fingerprintOfTrace(QStringLiteral("app/shell/StartupAuthGate.qml:42"))
                  .toStdString());
    // Searches the whole serialized document, so the error's description may not slip in under any
    // field.
    EXPECT_EQ(document.dump().find("TypeError"), std::string::npos);
}

TEST_F(ShellCrashReporting, ZoneAndPlatformErrorsAreRecordedWithTheirCauses)
{
    reporting()->captureZoneError(std::make_exception_ptr(std::runtime_error("x")));
    reporting()->capturePlatformError(std::make_exception_ptr(std::runtime_error("y")),
                                      QStringLiteral("host"));
    QCoreApplication::processEvents();

    ASSERT_EQ(queue.queued.size(), 2u);
    EXPECT_EQ(text(queue.queued[0], "cause"), "unhandled_zone");
    EXPECT_EQ(text(queue.queued[1], "cause"), "unhandled_platform");
}

} // namespace
} // namespace np::test
