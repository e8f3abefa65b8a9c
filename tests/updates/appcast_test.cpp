/*
 * Tests how the newest version is read out of an update feed, first from plain bytes and then over
 * HTTPS. The table and random-body tests hand bodies to newestAppcastVersion and compare its
 * answer with a regular-expression reading of the same bytes. The fixture tests run against a
 * local backend: the client policy leads to a feed URL, the pinned client fetches the feed and its
 * files, and signatures are checked. The backend's control routes change policy, feed and faults
 * by POST. The fixture's SetUp makes process-wide overrides that its TearDown takes back, so the
 * two must be changed together.
 */
#include "app/account/app_version.h"
#include "app/account/client_config_service.h"
#include "app/net/app_config.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/updates/appcast_versions.h"
#include "foundation/debug_print.h"
#include "platform/platform_services.h"
#include "platform/secure_key_value_store.h"
#include "platform/settings_preference_store.h"
#include "platform/standard_application_support_directory.h"
#include "platform/update_signature.h"
#include "tests/support/account_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/test_app_scope.h"
#include "tests/support/update_contract.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <vector>

namespace np {
namespace {

using namespace std::chrono_literals;
using test::AccountContract;
using test::ContractBackend;
using test::UpdateContract;
using Json = nlohmann::ordered_json;

// Puts the version in unescaped, so a case can hold blanks, line breaks or nothing at all. The
// display version is a fixed x, which no case expects as an answer.
QByteArray item(const QByteArray &version)
{
    return "<item><enclosure url=\"https://u.example/f.bin\" sparkle:version=\"" + version
           + "\" sparkle:shortVersionString=\"x\"/></item>\n";
}

// The version pattern as a regular expression over the decoded text, and
// the highest by compareAppVersions: the fast reading must agree with it.
std::optional<QString> newestByPattern(const QByteArray &body)
{
    // The + needs at least one character, so an empty value does not match, while the negated
    // class lets a value run over line breaks. It is static because the mixed-body test calls this
    // 3000 times and one compiled pattern serves all of them.
    static const QRegularExpression pattern(QStringLiteral("sparkle:version=\"([^\"]+)\""));
    std::optional<QString> newest;
    // Decoding comes first: a byte that is not valid UTF-8, such as \xff, turns into a replacement
    // character and is then matched like other text.
    auto matches = pattern.globalMatch(QString::fromUtf8(body));
    while (matches.hasNext()) {
        // Trimming comes after the match, so a value of three spaces is matched, becomes empty and
        // is skipped below. It works on decoded text and therefore takes off a no-break space too.
        const QString value = matches.next().captured(1).trimmed();
        // The comparison is strict, so the first of several equal versions stays: 1.2, 1.2.0 and
        // 1.2.0+0 in this order give 1.2.
        if (!value.isEmpty() && (!newest || compareAppVersions(value, *newest) > 0))
            newest = value;
    }
    return newest;
}

TEST(AppcastVersions, LearnsTheNewestVersionTheFeedNames)
{
    struct Case {
        const char *name;
        QByteArray body;
        // Holds nullopt when the body names no version, which is a different answer from an empty
        // string.
        std::optional<QString> newest;
    };
    // Some answers follow from how parts are read. In 1.2.99999999999999999999 the last part has
    // twenty digits, too many for a 64-bit integer, so it counts as 0 and 1.2.5 wins; eighteen
    // digits still fit and win. 1.0.0+2+9 has build 2 and loses to 1.0.0+3. Where an unreadable
    // part makes two versions equal, as with 1.2.x and 1.2.0, the one listed first is expected, so
    // the order of the items in a case matters.
    const std::vector<Case> cases{
        {"numbers compare as numbers", item("1.2.9") + item("1.2.10"), u"1.2.10"_qs},
        {"newest first", item("1.2.10") + item("1.2.9"), u"1.2.10"_qs},
        {"build numbers decide last", item("1.2.3+9") + item("1.2.3+10") + item("1.2.2+99"), u"1.2.3+10"_qs},
        {"a longer version", item("1.2") + item("1.2.0.1"), u"1.2.0.1"_qs},
        {"no item", "<rss><channel></channel></rss>", std::nullopt},
        {"empty body", QByteArray(), std::nullopt},
        {"element form is not the pattern", "<sparkle:version>2.0.0</sparkle:version>", std::nullopt},
        {"single quotes are not the pattern", "sparkle:version='2.0.0'", std::nullopt},
        {"the display version is not read", "sparkle:shortVersionString=\"9.9.9\"" + item("1.0.0"),
         u"1.0.0"_qs},
        {"empty value is no match", item("") + item("1.0.0"), u"1.0.0"_qs},
        {"only empty values", item("") + item(""), std::nullopt},
        {"blank value skipped", item("   ") + item("\t") + item("0.9.0"), u"0.9.0"_qs},
        {"only blank values", item("  ") + item("\n"), std::nullopt},
        {"blanks trimmed", item("  1.3.0\n") + item("1.2.0"), u"1.3.0"_qs},
        {"no-break space trimmed", item("1.4.0\xc2\xa0") + item("1.2.0"), u"1.4.0"_qs},
        {"equal versions: the first", item("1.2") + item("1.2.0") + item("1.2.0+0"), u"1.2"_qs},
        {"equal after trimming: the first", item("1.2.0") + item(" 1.2.0 "), u"1.2.0"_qs},
        {"unreadable parts count as 0", item("1.3-beta") + item("1.2.0"), u"1.2.0"_qs},
        {"unreadable equals its zero", item("1.2.x") + item("1.2.0"), u"1.2.x"_qs},
        {"a number too long to read counts as 0", item("1.2.99999999999999999999") + item("1.2.5"),
         u"1.2.5"_qs},
        {"eighteen digits are read", item("1.2.5") + item("1.2.999999999999999999"),
         u"1.2.999999999999999999"_qs},
        {"a second plus ends the build", item("1.0.0+2+9") + item("1.0.0+3"), u"1.0.0+3"_qs},
        {"unclosed value ends the reading", item("1.0.0") + "sparkle:version=\"9.0.0", u"1.0.0"_qs},
        {"an empty value before quotes", "sparkle:version=\"\"9.0.0\"", std::nullopt},
        {"non-ASCII value decoded", item("2.0.0-\xc3\xa9t\xc3\xa9") + item("1.0.0"),
         u"2.0.0-\u00e9t\u00e9"_qs},
        {"a value across lines", item("3.0\n.1") + item("2.0.0"), u"3.0\n.1"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(newestAppcastVersion(c.body), c.newest);
        // The second check holds the reference itself to the table. Without it, a mistake in
        // newestByPattern could make the random test below demand the wrong answer.
        EXPECT_EQ(newestAppcastVersion(c.body), newestByPattern(c.body)) << "the pattern reads it the same";
    }
}

// Bodies of feed fragments and stray bytes: the fast reading and the pattern
// agree on every one.
TEST(AppcastVersions, AgreesWithThePatternOnMixedBodies)
{
    // The pieces can join into complete attributes, unclosed values and near misses. The one
    // ending in = becomes an opening only when a quote happens to follow, and the twenty-digit
    // number reaches the overflow rule.
    const std::vector<QByteArray> pieces{"sparkle:version=\"",
                                         "\"",
                                         "1",
                                         "2",
                                         "0",
                                         "10",
                                         ".",
                                         "+",
                                         " ",
                                         "\n",
                                         "x",
                                         "-",
                                         "\xc3\xa9",
                                         "99999999999999999999",
                                         "sparkle:shortVersionString=\"",
                                         "sparkle:version=",
                                         "<item>",
                                         "\xff"};
    // The fixed seed gives the same bodies on every run, so a failing round can be repeated.
    QRandomGenerator random(26);
    for (int round = 0; round < 3000; ++round) {
        QByteArray body;
        // The upper bound is exclusive, so a body has 1 to 39 pieces.
        const int length = int(random.bounded(1, 40));
        for (int i = 0; i < length; ++i)
            body += pieces[random.bounded(int(pieces.size()))];
        // Stops at the first disagreement and prints the body that caused it, instead of going on
        // through the remaining rounds.
        ASSERT_EQ(newestAppcastVersion(body), newestByPattern(body)) << body.toStdString();
    }
}

// One enclosure of a feed as a client reads it.
struct Enclosure {
    QUrl url;
    QString version;
    QString displayVersion;
    // The attribute's text as the feed gives it; it goes to verifyUpdateSignature without being
    // decoded here.
    QByteArray signature;
};

// Reads the feed with a real XML parser, unlike the byte reading under test, so it also shows that
// the backend's feed is well-formed. A missing attribute leaves its field empty, and enclosures
// come back in document order.
QList<Enclosure> enclosuresOf(const QByteArray &feed)
{
    // Attributes are looked up by this namespace URI and not by their prefix, so the string must
    // equal the one the feed declares.
    const QString sparkle = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
    QList<Enclosure> found;
    QXmlStreamReader reader(feed);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == u"enclosure") {
            const auto attributes = reader.attributes();
            Enclosure enclosure;
            enclosure.url = QUrl(attributes.value(QStringLiteral("url")).toString());
            enclosure.version = attributes.value(sparkle, QStringLiteral("version")).toString();
            enclosure.displayVersion =
                attributes.value(sparkle, QStringLiteral("shortVersionString")).toString();
            enclosure.signature = attributes.value(sparkle, QStringLiteral("edSignature")).toUtf8();
            found.append(enclosure);
        }
    }
    // atEnd() also turns true on a parse error, so a broken feed would leave the loop quietly with
    // a shortened list if this were not checked.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return found;
}

// The update origin of the contract backend, reached as the application
// reaches it: the client policy names its base, the pinned client reads it.
class UpdateOrigin : public ::testing::Test {
protected:
    // The certificate and origin overrides come first, so that requests go to the local backend
    // and its certificate is accepted. The services are filled in before the scope is built from
    // them.
    void SetUp() override
    {
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        account = test::installAccountContract(backend);
        account->installControlRoutes(backend);
        updates = test::installUpdateContract(backend);
        updates->installControlRoutes(backend);
        // Swallows debug output during a test; the hook it replaces is kept for TearDown.
        previousPrint = setDebugPrintHook([](const QString &) {});
        services.secureStore = std::make_unique<test::MemorySecureStore>();
        services.preferences =
            std::make_unique<SettingsPreferenceStore>(dir.filePath(QStringLiteral("prefs.ini")));
        services.applicationSupportDirectory =
            std::make_unique<StandardApplicationSupportDirectory>(dir.filePath(QStringLiteral("support")));
        // The identity registry says whether a token goes with the policy request.
        scope.emplace(services);
    }
    void TearDown() override
    {
        // The scope ends while the overrides and the backend are still in place, and the
        // process-wide settings are given back after it.
        scope.reset();
        setDebugPrintHook(previousPrint);
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    // Runs the request to its end before returning. An error status such as 404 comes back as an
    // ordinary response, while a broken connection throws HttpTransportException.
    HttpResponse get(const QUrl &url) { return test::runTask(PinnedHttpClient::get(url, {.timeout = 3s})); }
    HttpResponse control(const QString &path, const Json &body)
    {
        return test::runTask(PinnedHttpClient::post(backend.url(path), QByteArray::fromStdString(body.dump()),
                                                    {.timeout = 3s}));
    }
    // With exceptions turned off, a body that is not JSON parses to a discarded value instead of
    // throwing.
    static Json bodyOf(const HttpResponse &response)
    {
        return Json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
    }

    // Declared first and so destroyed last: the preferences file and the support directory lie
    // inside it.
    QTemporaryDir dir;
    PlatformServices services;
    // Optional so that SetUp can build it after the services are ready and TearDown can end it
    // early.
    std::optional<test::TestAppScope> scope;
    ContractBackend backend;
    std::shared_ptr<AccountContract> account;
    std::shared_ptr<UpdateContract> updates;
    DebugPrintHook previousPrint;
};

TEST_F(UpdateOrigin, ThePolicysBaseLeadsToSignedUpdates)
{
    EXPECT_FALSE(test::runTask(ClientConfigService::resolveUpdateFeed()))
        << "the first policy names no base, and loopback is not production";

    // Each item has another kind of signature. The later two leave out the display version, and
    // the feed is then expected to show the version without its build, 0.11.0 for 0.11.0+31.
    updates->setItems(u"stable"_qs, {{u"0.12.0+40"_qs, u"0.12.0"_qs, u"Faster start-up"_qs},
                                     {u"0.11.0+31"_qs, {}, {}, UpdateContract::Signature::OtherKey},
                                     {u"0.10.0+20"_qs, {}, {}, UpdateContract::Signature::Malformed}});
    // The slash at the end of the base and the blanks and capitals in the channel must not reach
    // the feed URL, which is compared below with the plain path of the stable feed.
    account->mergeClientConfigData(
        {{"autoUpdateBaseUrl", updates->updateBase().toStdString() + "/"}, {"updateChannel", " STABLE "}});
    const auto feed = test::runTask(ClientConfigService::resolveUpdateFeed());
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->feedUrl, backend.url(UpdateContract::feedPath(u"stable"_qs)).toString());

    const HttpResponse answer = get(QUrl(feed->feedUrl));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(newestAppcastVersion(answer.body), u"0.12.0+40"_qs);

    const QList<Enclosure> enclosures = enclosuresOf(answer.body);
    ASSERT_EQ(enclosures.size(), 3);
    // Display version, and whether the signature must verify, in the order of the items set above.
    // The size check before it keeps the index in the loop within range.
    const std::vector<std::pair<QString, bool>> expected{
        {u"0.12.0"_qs, true}, {u"0.11.0"_qs, false}, {u"0.10.0"_qs, false}};
    for (qsizetype i = 0; i < enclosures.size(); ++i) {
        const Enclosure &enclosure = enclosures[i];
        SCOPED_TRACE(enclosure.version.toStdString());
        EXPECT_EQ(enclosure.displayVersion, expected[size_t(i)].first);
        const HttpResponse file = get(enclosure.url);
        ASSERT_EQ(file.status, 200);
        // The body is compared before the signature, so a failed verification further on cannot be
        // blamed on a wrong file.
        EXPECT_EQ(file.body, UpdateContract::updateFile(enclosure.version));
        EXPECT_EQ(verifyUpdateSignature(file.body, enclosure.signature, updatePublicKeyBase64()),
                  expected[size_t(i)].second)
            << "only the first item is signed with the key the build trusts";
    }
    EXPECT_EQ(get(backend.url(UpdateContract::feedPath(u"beta"_qs))).status, 200) << "beta starts empty";
    EXPECT_EQ(get(backend.url(UpdateContract::feedPath(u"nightly"_qs))).status, 404);
    // The channel exists but no item has this version, so the file is not found.
    EXPECT_EQ(get(backend.url(u"/updates/stable/files/NolderParvex-9.9.9.bin"_qs)).status, 404);
}

TEST_F(UpdateOrigin, ControlRoutesSetThePolicyTheFeedAndItsFaults)
{
    HttpResponse answer = control(u"/contract-control/client-config"_qs,
                                  {{"minSupportedVersion", "0.11.0"},
                                   {"blockedVersions", {"0.10.0+20", "0.10.1"}},
                                   {"autoUpdateBaseUrl", updates->updateBase().toStdString()}});
    ASSERT_EQ(answer.status, 200);
    const auto policy = test::runTask(ClientConfigService::fetchAutoUpdatePolicy());
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->minSupportedVersion, u"0.11.0"_qs);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(policy->blockedVersions, (QSet<QString>{u"0.10.0+20"_qs, u"0.10.1"_qs}));
    EXPECT_EQ(policy->autoUpdateBaseUrl, updates->updateBase());
    EXPECT_EQ(control(u"/contract-control/client-config"_qs, {{"unknown", 1}}).status, 400);

    // The route answers 200 for a cleartext base because it stores what it is given; turning the
    // whole policy down is left to the client, as the next check shows.
    EXPECT_EQ(
        control(u"/contract-control/client-config"_qs, {{"autoUpdateBaseUrl", "http://127.0.0.1/updates"}})
            .status,
        200);
    EXPECT_FALSE(test::runTask(ClientConfigService::fetchAutoUpdatePolicy()))
        << "a policy the client must refuse is served as given";
    EXPECT_EQ(control(u"/contract-control/client-config/reset"_qs, Json::object()).status, 200);
    EXPECT_EQ(test::runTask(ClientConfigService::fetchAutoUpdatePolicy())->minSupportedVersion, QString());

    // No channel is named, and the items land in beta, as the state read back below shows.
    answer = control(
        u"/contract-control/updates/feed"_qs,
        {{"items", {{{"version", "0.12.0+40"}}, {{"version", "0.11.5"}, {"signature", "other_key"}}}}});
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(bodyOf(answer)["items"][1]["signature"], "other_key");
    const Json state = bodyOf(get(backend.url(u"/contract-control/updates"_qs)));
    EXPECT_EQ(state["updateBase"], updates->updateBase().toStdString());
    EXPECT_EQ(state["feeds"]["beta"].size(), 2u);
    // The version must be a string, so a number is refused. The feed read next still gives
    // 0.12.0+40, so the refused request changed nothing.
    EXPECT_EQ(control(u"/contract-control/updates/feed"_qs, {{"items", {{{"version", 1}}}}}).status, 400);

    const QUrl feed = backend.url(UpdateContract::feedPath(u"beta"_qs));
    EXPECT_EQ(newestAppcastVersion(get(feed).body), u"0.12.0+40"_qs);

    // Without a times member the fault is used up by one request: 503 first, then 200 again.
    ASSERT_EQ(
        control(u"/contract-control/updates/faults"_qs, {{"status", 503}, {"code", "UNAVAILABLE"}}).status,
        200);
    EXPECT_EQ(get(feed).status, 503);
    EXPECT_EQ(get(feed).status, 200) << "once unless told otherwise";

    // Two uses are ordered and one is spent by the read below, so the clear must remove the one
    // that is left.
    ASSERT_EQ(control(u"/contract-control/updates/faults"_qs, {{"kind", "malformed"}, {"times", 2}}).status,
              200);
    EXPECT_FALSE(newestAppcastVersion(get(feed).body)) << "a malformed feed names no version";
    ASSERT_EQ(control(u"/contract-control/updates/faults/clear"_qs, Json::object()).status, 200);
    EXPECT_TRUE(newestAppcastVersion(get(feed).body)) << "cleared before its second time";

    // The fault is bound to the file route, and a count of 100 keeps it in force until it is
    // cleared. A dropped connection yields no status, hence the exception.
    ASSERT_EQ(
        control(u"/contract-control/updates/faults"_qs, {{"kind", "drop"}, {"route", "file"}, {"times", 100}})
            .status,
        200);
    EXPECT_THROW(get(backend.url(u"/updates/beta/files/NolderParvex-0.12.0+40.bin"_qs)),
                 HttpTransportException);
    EXPECT_EQ(get(feed).status, 200) << "a file fault leaves the feed alone";
    ASSERT_EQ(control(u"/contract-control/updates/faults/clear"_qs, Json::object()).status, 200);
    EXPECT_EQ(get(backend.url(u"/updates/beta/files/NolderParvex-0.12.0+40.bin"_qs)).status, 200);
    // A route name the backend does not know is refused instead of setting a fault that matches
    // nothing.
    EXPECT_EQ(control(u"/contract-control/updates/faults"_qs, {{"kind", "drop"}, {"route", "other"}}).status,
              400);
}

} // namespace
} // namespace np
