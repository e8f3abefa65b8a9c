/*
 * Swaps the process-wide debug print hook for a recording one, a silent one and the default, then
 * puts the first one back.
 */
#include "foundation/debug_print.h"

#include <QStringList>
#include <gtest/gtest.h>

TEST(DebugPrint, EveryLineGoesThroughTheReplaceableHook)
{
    QStringList lines;
    // The hook refers to a local list, so it must be replaced before this test returns.
    auto previous = np::setDebugPrintHook([&lines](const QString &line) { lines.append(line); });
    np::debugPrint(QStringLiteral("first"));
    np::debugPrint(QStringLiteral("second"));
    EXPECT_EQ(lines, QStringList({QStringLiteral("first"), QStringLiteral("second")}));

    np::setDebugPrintHook(np::silentDebugPrintHook());
    np::debugPrint(QStringLiteral("dropped"));
    EXPECT_EQ(lines.size(), 2);

    // An empty hook means "back to the default", never "no hook at all".
    np::setDebugPrintHook({});
    // Setting a hook returns the one it replaces, here the default.
    EXPECT_TRUE(static_cast<bool>(np::setDebugPrintHook(std::move(previous))));
}
