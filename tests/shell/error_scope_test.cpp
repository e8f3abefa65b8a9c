/*
 * Exercises the process-wide error reporters, first with their default behaviour and then with
 * hooks installed. The fixture diverts debug printing into a list, so the tests can read what the
 * defaults write, and takes all hooks down afterwards. Two rules are pinned: output names an
 * error's type but not its message, and an exception thrown by a hook does not escape the
 * reporter.
 */
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

// The message holds a patient's name on purpose, so that a report printing what() would be caught.
struct CustomError : std::runtime_error {
    CustomError()
        : std::runtime_error("patient Ada Example")
    {
    }
};

class ErrorScope : public ::testing::Test {
protected:
    ErrorScope()
    {
        previous = setDebugPrintHook([this](const QString &line) { lines << line; });
    }
    // The hooks outlive a test unless removed, and the print hook captures this fixture, so
    // leaving it in place would write into a destroyed list.
    ~ErrorScope() override
    {
        setToolkitErrorHook({});
        setPlatformErrorHook({});
        setDebugPrintHook(previous);
    }

    QStringList lines;
    DebugPrintHook previous;
};

TEST_F(ErrorScope, DefaultsWriteTheTypeNameOnlyAndPlatformErrorsCountAsHandled)
{
    const auto error = std::make_exception_ptr(CustomError());
    reportToolkitError(error, QStringLiteral("building route /settings"));
    EXPECT_TRUE(reportPlatformError(error, QStringLiteral("channel")));
    ASSERT_EQ(lines.size(), 2);
    // The type is expected fully qualified and demangled, anonymous namespace included.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("np::test::(anonymous namespace)::CustomError")));
    EXPECT_EQ(lines[1], QStringLiteral("Platform error: np::test::(anonymous namespace)::CustomError"));
    for (const auto &line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("Ada"))) << "messages may carry patient data";
}

TEST_F(ErrorScope, InstalledHooksReceiveErrorsAndThrowingHooksAreContained)
{
    QStringList seen;
    setToolkitErrorHook([&](std::exception_ptr error, const QString &context) {
        seen << errorTypeName(error) + QStringLiteral(" @ ") + context;
    });
    reportToolkitError(std::make_exception_ptr(std::logic_error("x")), QStringLiteral("page"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("std::logic_error @ page")});

    setToolkitErrorHook([](std::exception_ptr, const QString &) { throw std::runtime_error("hook"); });
    EXPECT_NO_THROW(reportToolkitError(std::make_exception_ptr(std::logic_error("x")), {}));
    setPlatformErrorHook(
        [](std::exception_ptr, const QString &) -> bool { throw std::runtime_error("hook"); });
    // A platform hook that throws gives no verdict, and the error then counts as not handled,
    // unlike the default, which returns true.
    EXPECT_FALSE(reportPlatformError(std::make_exception_ptr(std::logic_error("x")), {}));
    // A thrown int has no std::exception base, so a fixed text stands in for its type name.
    EXPECT_EQ(errorTypeName(std::make_exception_ptr(42)), QStringLiteral("non-standard exception"));
}

} // namespace
} // namespace np::test
