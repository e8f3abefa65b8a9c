/*
 * Checks that a FormatException returns its message unchanged, inner quotes included.
 */
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

TEST(FormatException, KeepsItsMessage)
{
    const np::FormatException error(QStringLiteral("key \"id\" is missing"));
    EXPECT_EQ(error.message(), QStringLiteral("key \"id\" is missing"));
}
