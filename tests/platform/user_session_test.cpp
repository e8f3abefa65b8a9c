/*
 * Checks how the login session, the user and the running process are identified. The parsers are
 * first fed fixed text, good and bad, and the functions that read the live environment or process
 * are then compared with what the system reports. A refused session number comes back as 0, the
 * same as a real 0, while a refused process line gives no value at all.
 */
#include "platform/user_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace np {
namespace {

struct SessionCase {
    const char *text;
    quint16 number;
};

TEST(LoginSessionNumber, OnlyPlainDecimalsInRangeAreTaken)
{
    // 65535 is the largest quint16; 65536 would wrap to 0, and the 23-digit row overflows 64 bits
    // as well. Signs, blanks and hex prefixes, which common number parsers accept, are refused.
    const SessionCase cases[] = {
        {"0", 0},
        {"1", 1},
        {"42", 42},
        {"007", 7},
        {"65535", 65535},
        {"65536", 0},
        {"99999999999999999999999", 0},
        {"", 0},
        {"c2", 0},
        {"2c", 0},
        {"-1", 0},
        {"+3", 0},
        {" 3", 0},
        {"3 ", 0},
        {"1.5", 0},
        {"0x10", 0},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.text);
        EXPECT_EQ(loginSessionNumberFrom(QByteArrayView(each.text)), each.number);
    }
}

TEST(LoginSessionNumber, ComesFromTheEnvironment)
{
    // qgetenv returns an empty array for an unset and for an empty variable, so the separate flag
    // decides whether to restore it.
    const QByteArray saved = qgetenv("XDG_SESSION_ID");
    const bool had = qEnvironmentVariableIsSet("XDG_SESSION_ID");
    qputenv("XDG_SESSION_ID", "17");
    EXPECT_EQ(currentLoginSessionNumber(), 17);
    qunsetenv("XDG_SESSION_ID");
    EXPECT_EQ(currentLoginSessionNumber(), 0);
    if (had) {
        qputenv("XDG_SESSION_ID", saved);
    }
}

TEST(UserKey, IsTheUserIdInDecimal)
{
    EXPECT_EQ(currentUserKey(), QString::number(::geteuid()));
}

TEST(ProcessIdentity, IsReadPastACommandNameWithBlanksAndParentheses)
{
    // The start time is the 20th field after the name: S, then 1 to 18, then 987654321.
    const QByteArray tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654321 20 21";
    EXPECT_EQ(
        processIdentityFromStat("4711 (np) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654321 20 21"),
        (ProcessIdentity{4711, 987654321}));
    // The name itself holds ") (" and " ) ", so only the last closing parenthesis can end it.
    EXPECT_EQ(processIdentityFromStat("12 (a) (b ) c)" + tail), (ProcessIdentity{12, 987654321}));

    // The rows lack the name or later fields, or carry a pid that is no number or 0, or a negative
    // start time.
    for (const QByteArray &bad :
         {QByteArray(), QByteArray("4711"), QByteArray("4711 (np)"), QByteArray("4711 (np) S 1 2 3"),
          QByteArray("x (np)") + tail, QByteArray("0 (np)") + tail,
          QByteArray("4711 (np) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 20 21")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(processIdentityFromStat(bad).has_value());
    }
}

TEST(ProcessIdentity, OfThisProcessIsItsIdAndAStableStartTime)
{
    const auto identity = currentProcessIdentity();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->pid, qint64(::getpid()));
    EXPECT_GT(identity->startTime, 0u);
    // A second reading has to match, or the identity could not be used to recognise the process
    // later.
    EXPECT_EQ(currentProcessIdentity(), identity);
}

} // namespace
} // namespace np
