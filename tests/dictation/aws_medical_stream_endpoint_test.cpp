// Which presigned stream URLs the dictation transport accepts: only the
// speech service's own regional endpoint, whatever the build's host pattern.

#include "app/dictation/aws_medical_stream_endpoint.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

const QString kPath = QStringLiteral("/medical-stream-transcription-websocket");
const QString kQuery = QStringLiteral("?language-code=en-US&X-Amz-Signature=abc123");

// Builds a URL that is valid by default, so a table row spells out only the part it changes. A
// given authority replaces host and port together and must bring its own port; an empty one
// selects the regional host on 8443.
QString streamUrl(const QString &region, const QString &scheme = QStringLiteral("wss"),
                  const QString &authority = {}, const QString &rest = kPath + kQuery)
{
    const QString host =
        authority.isEmpty() ? awsMedicalStreamHost(region) + QStringLiteral(":8443") : authority;
    return scheme + QStringLiteral("://") + host + rest;
}

// The region is passed to the check separately from the URL, so a row can pair a good URL with a
// malformed region or with another region's host.
struct EndpointCase {
    const char *name;
    QString url;
    QString region;
    bool trusted;
};

TEST(AwsMedicalStreamEndpointTest, AcceptsOnlyTheRegionalStreamingEndpoint)
{
    const QString east = QStringLiteral("us-east-1");
    const QString host = awsMedicalStreamHost(east);
    // In "region without a number" the URL and region agree, so a matching host is not enough: the
    // region's own form is checked too. The suffix and prefix rows begin or end with the right
    // host, which rules out a partial match. The "dot segment" path would resolve to the accepted
    // one but is refused as written, and a bare "#" counts as a fragment although nothing follows
    // it.
    const EndpointCase table[] = {
        {"presigned url", streamUrl(east), east, true},
        {"no query", streamUrl(east, "wss", {}, kPath), east, true},
        {"gov region", streamUrl("us-gov-west-1"), "us-gov-west-1", true},
        {"two-digit region number", streamUrl("ap-southeast-12"), "ap-southeast-12", true},
        {"region in upper case", streamUrl("US-EAST-1"), "US-EAST-1", false},
        {"region without a number", streamUrl("us-east"), "us-east", false},
        {"region with a three-letter area", streamUrl("usa-east-1"), "usa-east-1", false},
        {"region with a line break", streamUrl(east), "us-east-1\n", false},
        {"region with a non-ASCII digit", streamUrl(east), QStringLiteral("us-east-\u0661"), false},
        {"empty region", streamUrl(east), "", false},
        {"plain ws", streamUrl(east, "ws"), east, false},
        {"https", streamUrl(east, "https"), east, false},
        {"another region's host", streamUrl("us-west-2"), east, false},
        {"host with a suffix", streamUrl(east, "wss", host + ".attacker.test:8443"), east, false},
        {"host with a prefix", streamUrl(east, "wss", "x." + host + ":8443"), east, false},
        {"loopback host", streamUrl(east, "wss", "127.0.0.1:8443"), east, false},
        {"no explicit port", streamUrl(east, "wss", host), east, false},
        {"port 443", streamUrl(east, "wss", host + ":443"), east, false},
        {"user info", streamUrl(east, "wss", "user@" + host + ":8443"), east, false},
        {"user and password", streamUrl(east, "wss", "user:secret@" + host + ":8443"), east, false},
        {"fragment", streamUrl(east, "wss", {}, kPath + kQuery + "#part"), east, false},
        {"empty fragment", streamUrl(east, "wss", {}, kPath + "#"), east, false},
        {"another path", streamUrl(east, "wss", {}, "/stream-transcription-websocket" + kQuery), east, false},
        {"trailing slash", streamUrl(east, "wss", {}, kPath + "/" + kQuery), east, false},
        {"dot segment", streamUrl(east, "wss", {}, "/x/.." + kPath), east, false},
        {"not a url", QStringLiteral("wss://exa mple"), east, false},
    };
    for (const EndpointCase &c : table) {
        // Names the row in a failure message, since all rows share the one expectation below.
        SCOPED_TRACE(c.name);
        // The text with a space in its host gives an invalid QUrl, which the check must answer
        // with false.
        EXPECT_EQ(isTrustedAwsMedicalStreamEndpoint(QUrl(c.url), c.region), c.trusted);
    }
}

TEST(AwsMedicalStreamEndpointTest, TheRegionIsThePatternsOnlyVariablePart)
{
    const QString pattern = awsMedicalStreamHostPattern();
    // Exactly one placeholder is required because the replace below would fill in several without
    // complaint.
    EXPECT_EQ(pattern.count(QStringLiteral("{region}")), 1);
    QString expected = pattern;
    expected.replace(QStringLiteral("{region}"), QStringLiteral("eu-central-1"));
    // The expected host is derived from the pattern, not written out, so the test holds for
    // whichever pattern the build uses.
    EXPECT_EQ(awsMedicalStreamHost(QStringLiteral("eu-central-1")), expected);
}

} // namespace
} // namespace np::test
