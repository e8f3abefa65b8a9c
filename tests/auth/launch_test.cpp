/*
 * Tests the two pieces that open a sign-in in the browser: PkceUtil, which makes the verifier and
 * its challenge, and AuthUrlLauncher, which opens the address and logs what it did. Some verifier
 * tests feed chosen bytes through the generator's byte source to pin down its mapping exactly. The
 * launch tests put a FakeUrlLauncher behind the launcher, set an outcome for either mode, and
 * compare the recorded attempts and the captured debug lines. That capture replaces a hook outside
 * the fixture, which has to be put back after a test.
 */
#include "app/auth/auth_url_launcher.h"
#include "app/auth/pkce_util.h"
#include "foundation/debug_print.h"
#include "platform/platform_services.h"
#include "platform/url_launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace np {
namespace {

// The order matters: a byte maps to the character at its value modulo 66, so 0 gives A, 26 gives
// a, 52 gives 0 and 65 gives the tilde.
const QString kAlphabet =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");

TEST(PkceVerifier, HasOneHundredTwentyEightCharactersOfTheUnreservedAlphabet)
{
    QSet<QChar> seen;
    QSet<QString> verifiers;
    for (int draw = 0; draw < 300; ++draw) {
        const QString verifier = PkceUtil::generateCodeVerifier();
        ASSERT_EQ(verifier.size(), 128);
        for (const QChar c : verifier) {
            ASSERT_TRUE(kAlphabet.contains(c)) << verifier.toStdString();
            seen.insert(c);
        }
        verifiers.insert(verifier);
    }
    // 38,400 characters: each of the 66 turns up hundreds of times unless the
    // mapping leaves some out.
    EXPECT_EQ(seen.size(), 66);
    EXPECT_EQ(verifiers.size(), 300);
}

// 198 is 3 times 66, the largest multiple of 66 that a byte can hold. Keeping the 58 values from
// 198 to 255 would give the first 58 characters four chances in 256 and the last eight three, so
// they are thrown away.
TEST(PkceVerifier, DiscardsBytesFrom198UpAndMapsTheRestModulo66)
{
    // Before every accepted byte the source offers a rejected one, so a
    // verifier of 128 characters must use exactly 256 bytes.
    std::vector<quint8> bytes;
    QString expected;
    for (int i = 0; i < 128; ++i) {
        bytes.push_back(quint8(198 + i % 58));
        const int accepted = (i * 37) % 198; // walks 0..197, including 65, 66, 131, 132 and 197
        bytes.push_back(quint8(accepted));
        // With i = 5, accepted is 185 and 185 % 66 = 53, which is the character 1.
        expected.append(kAlphabet.at(accepted % 66));
    }
    std::size_t next = 0;
    const QString verifier = PkceUtil::generateCodeVerifier([&]() -> quint8 {
        // A generator that draws too much fails here instead of reading past the vector; the count
        // after the call catches one that draws too little.
        if (next >= bytes.size())
            throw std::logic_error("verifier drew more bytes than offered");
        return bytes[next++];
    });
    EXPECT_EQ(verifier, expected);
    EXPECT_EQ(next, bytes.size());
}

// The source repeats one byte, so the whole verifier is one character repeated. Most of the bytes
// sit at the edges of the three runs of 66: 65, 131 and 197 each end a run and give the tilde. A
// byte from 198 up has no place in this table, since it would be discarded again and again without
// end.
TEST(PkceVerifier, EdgesOfTheAcceptedRange)
{
    struct Case {
        quint8 byte;
        char character;
    };
    for (const Case c : {Case{0, 'A'}, Case{65, '~'}, Case{66, 'A'}, Case{131, '~'}, Case{132, 'A'},
                         Case{197, '~'}, Case{61, '9'}, Case{62, '-'}, Case{63, '.'}, Case{64, '_'}}) {
        const QString verifier = PkceUtil::generateCodeVerifier([&] { return c.byte; });
        EXPECT_EQ(verifier, QString(128, QLatin1Char(c.character))) << int(c.byte);
    }
}

TEST(PkceChallenge, MatchesTheRfc7636Example)
{
    const QString challenge =
        PkceUtil::generateCodeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
    EXPECT_EQ(challenge, QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(PkceChallenge, IsUnpaddedBase64UrlOfFortyThreeCharacters)
{
    const QString challenge = PkceUtil::generateCodeChallenge(PkceUtil::generateCodeVerifier());
    // A SHA-256 digest has 256 bits and a base64 character carries 6, so 42.67 rounds up to 43;
    // the one padding sign is left out.
    EXPECT_EQ(challenge.size(), 43);
    EXPECT_FALSE(challenge.contains(QLatin1Char('=')));
    EXPECT_FALSE(challenge.contains(QLatin1Char('+')));
    EXPECT_FALSE(challenge.contains(QLatin1Char('/')));

    // The bits 111110 111111 1111, filled up with two zeros, are 62, 63 and 60: plain base64
    // writes +/8=, and this form turns + and / into - and _ and drops the padding.
    EXPECT_EQ(PkceUtil::base64UrlEncode(QByteArray("\xfb\xff", 2)), QStringLiteral("-_8"));
    EXPECT_EQ(PkceUtil::base64UrlEncode(QByteArray("a")), QStringLiteral("YQ"));
    EXPECT_EQ(PkceUtil::base64UrlEncode(QByteArray()), QString());
}

struct SafeFormCase {
    const char *uri;
    const char *safe;
};

void PrintTo(const SafeFormCase &c, std::ostream *out)
{
    *out << c.uri;
}

class SafeUriForLogs : public ::testing::TestWithParam<SafeFormCase> {};

TEST_P(SafeUriForLogs, KeepsSchemeHostPathAndSortedNamesOnly)
{
    const auto &c = GetParam();
    EXPECT_EQ(AuthUrlLauncher::safeUriForLogs(QUrl(QString::fromUtf8(c.uri))).toStdString(), c.safe);
}

// The cases pin what is lost and what stays: port, fragment and values go, repeated names count
// once (b, a, b gives a,b), and an empty query leaves no keys part. The encoded line break %0A
// stays encoded, so an address cannot split a log line in two.
INSTANTIATE_TEST_SUITE_P(
    Addresses, SafeUriForLogs,
    ::testing::Values(
        SafeFormCase{"https://auth.example.com/oauth2/authorize?response_type=code&client_id=abc"
                     "&state=s3cr3t&code_challenge=xyz",
                     "https://auth.example.com/oauth2/authorize?keys=client_id,code_challenge,"
                     "response_type,state"},
        SafeFormCase{"https://auth.example.com:8443/logout", "https://auth.example.com/logout"},
        SafeFormCase{"https://auth.example.com/logout?", "https://auth.example.com/logout"},
        SafeFormCase{"https://auth.example.com/a?b=1&a=2&b=3", "https://auth.example.com/a?keys=a,b"},
        SafeFormCase{"https://auth.example.com/p?flag", "https://auth.example.com/p?keys=flag"},
        SafeFormCase{"https://auth.example.com/p#code=secret", "https://auth.example.com/p"},
        SafeFormCase{"https://Auth.Example.COM", "https://auth.example.com"},
        SafeFormCase{"https://auth.example.com/a%0Ab?x%0Ay=1", "https://auth.example.com/a%0Ab?keys=x%0Ay"}));

// Stands in for the browser: answers and records as each test tells it.
class FakeUrlLauncher : public UrlLauncher {
public:
    enum class Outcome { Opens, Fails, Throws, ThrowsUnknown };

    bool canOpen(const QUrl &url) override
    {
        asked.append(url);
        return answerCanOpen;
    }
    bool open(const QUrl &url, LaunchMode mode) override
    {
        attempts.append(mode);
        opened.append(url);
        // Picks the outcome set for the mode that is being tried, which lets a test make the first
        // attempt fail and the second succeed.
        switch (mode == LaunchMode::ExternalApplication ? external : platformDefault) {
        case Outcome::Opens:
            return true;
        case Outcome::Fails:
            return false;
        case Outcome::Throws:
            throw std::runtime_error(throwText);
        case Outcome::ThrowsUnknown:
            // An int does not derive from std::exception, so this tests the launcher's handling of
            // exceptions without a message.
            throw 42;
        }
        return false;
    }

    bool answerCanOpen = true;
    Outcome external = Outcome::Opens;
    Outcome platformDefault = Outcome::Opens;
    std::string throwText = "no handler";
    QList<QUrl> asked;
    // Holds the address of each attempt, including those that fail or throw, since open() records
    // before it decides.
    QList<QUrl> opened;
    QList<LaunchMode> attempts;
};

class AuthLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto launcher = std::make_unique<FakeUrlLauncher>();
        m_launcher = launcher.get();
        m_services.urlLauncher = std::move(launcher);
        m_previousHook = setDebugPrintHook([this](const QString &line) { m_lines.append(line); });
    }
    // The hook captures this, so leaving it in place would let later debug output write into a
    // destroyed fixture.
    void TearDown() override { setDebugPrintHook(m_previousHook); }

    AuthUrlLauncher launcher() const { return AuthUrlLauncher(m_services.urlLauncher.get()); }

    // "code", the value of response_type, is also part of a parameter name
    // and cannot be told apart; the other values must never show.
    void expectNoQueryValueLogged() const
    {
        for (const QString &line : m_lines) {
            for (const char *value : {"s3cr3t", "xyz-challenge", "abc-client"})
                EXPECT_FALSE(line.contains(QString::fromLatin1(value))) << line.toStdString();
        }
    }

    const QUrl m_uri{QStringLiteral("https://auth.example.com/oauth2/authorize?response_type=code"
                                    "&client_id=abc-client&state=s3cr3t&code_challenge=xyz-challenge")};
    const QString m_safe = QStringLiteral(
        "https://auth.example.com/oauth2/authorize?keys=client_id,code_challenge,response_type,state");
    PlatformServices m_services;
    FakeUrlLauncher *m_launcher = nullptr;
    DebugPrintHook m_previousHook;
    QStringList m_lines;
};

using Mode = UrlLauncher::LaunchMode;
using Outcome = FakeUrlLauncher::Outcome;

TEST_F(AuthLaunch, OpensInTheExternalApplicationFirst)
{
    EXPECT_TRUE(launcher().launchWithFallback(m_uri));
    EXPECT_EQ(m_launcher->asked, QList<QUrl>{m_uri});
    EXPECT_EQ(m_launcher->attempts, QList<Mode>{Mode::ExternalApplication});
    EXPECT_EQ(m_launcher->opened, QList<QUrl>{m_uri});
    EXPECT_EQ(m_lines,
              (QStringList{QStringLiteral("🔗 Can launch auth URL (") + m_safe + QStringLiteral("): true"),
                           QStringLiteral("🔗 Attempting launch in mode LaunchMode.externalApplication"),
                           QStringLiteral("✅ Launch succeeded using mode LaunchMode.externalApplication")}));
}

TEST_F(AuthLaunch, AddressThatCannotBeOpenedIsNeverTried)
{
    m_launcher->answerCanOpen = false;
    EXPECT_FALSE(launcher().launchWithFallback(m_uri));
    EXPECT_TRUE(m_launcher->attempts.isEmpty());
    EXPECT_EQ(m_lines,
              QStringList{QStringLiteral("🔗 Can launch auth URL (") + m_safe + QStringLiteral("): false")});
}

struct FallbackCase {
    Outcome external;
    Outcome platformDefault;
    bool opened;
    const char *secondModeLine; // the last line, after the platform-default attempt
};

void PrintTo(const FallbackCase &c, std::ostream *out)
{
    *out << "external " << int(c.external) << ", platform default " << int(c.platformDefault);
}

class AuthLaunchFallback : public AuthLaunch, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(AuthLaunchFallback, TriesThePlatformDefaultWhenTheExternalApplicationDoesNotOpen)
{
    const auto &c = GetParam();
    m_launcher->external = c.external;
    m_launcher->platformDefault = c.platformDefault;
    // The launcher's own error quotes the address, as some platforms do.
    m_launcher->throwText =
        "could not open " + m_uri.toString(QUrl::FullyEncoded).toStdString() + "\nstate s3cr3t";

    EXPECT_EQ(launcher().launchWithFallback(m_uri), c.opened);
    EXPECT_EQ(m_launcher->attempts, (QList<Mode>{Mode::ExternalApplication, Mode::PlatformDefault}));
    // One line for the check, then an attempt and its result for either mode: 1 + 2 + 2.
    ASSERT_EQ(m_lines.size(), 5);
    EXPECT_EQ(m_lines[1], QStringLiteral("🔗 Attempting launch in mode LaunchMode.externalApplication"));
    // The prefix alone is compared because a refusal and an exception are worded differently after
    // it.
    EXPECT_TRUE(m_lines[2].startsWith(QStringLiteral("⚠️ Launch ")));
    EXPECT_EQ(m_lines[3], QStringLiteral("🔗 Attempting launch in mode LaunchMode.platformDefault"));
    EXPECT_EQ(m_lines[4].toStdString(), c.secondModeLine);
    expectNoQueryValueLogged();
}

// In the last case the error text holds the address, a line break and the state. It comes out on
// one line: the address in its log form, the break as a space and the value replaced by the
// redaction mark.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, AuthLaunchFallback,
    ::testing::Values(FallbackCase{Outcome::Fails, Outcome::Opens, true,
                                   "✅ Launch succeeded using mode LaunchMode.platformDefault"},
                      FallbackCase{Outcome::Throws, Outcome::Opens, true,
                                   "✅ Launch succeeded using mode LaunchMode.platformDefault"},
                      FallbackCase{Outcome::Fails, Outcome::Fails, false,
                                   "⚠️ Launch failed for mode LaunchMode.platformDefault"},
                      FallbackCase{Outcome::ThrowsUnknown, Outcome::Throws, false,
                                   "⚠️ Launch threw for mode LaunchMode.platformDefault: could not open "
                                   "https://auth.example.com/oauth2/authorize?keys=client_id,code_challenge,"
                                   "response_type,state state <redacted>"}));

TEST_F(AuthLaunch, ThrownErrorIsLoggedWithoutTheAddressOrItsValues)
{
    m_launcher->external = Outcome::Throws;
    m_launcher->platformDefault = Outcome::Fails;
    // Here the values stand without the address around them, so they must be found in free text
    // one by one; the names state and challenge stay readable.
    m_launcher->throwText = "handler refused state=s3cr3t; challenge xyz-challenge";
    EXPECT_FALSE(launcher().launchWithFallback(m_uri));
    ASSERT_EQ(m_lines.size(), 5);
    EXPECT_EQ(m_lines[2], QStringLiteral("⚠️ Launch threw for mode LaunchMode.externalApplication: "
                                         "handler refused state=<redacted>; challenge <redacted>"));
    expectNoQueryValueLogged();
}

} // namespace
} // namespace np
