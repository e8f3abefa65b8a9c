/*
 * Runs streamed GET requests through PinnedHttpClient against a ContractBackend and checks the
 * order of delivery, size caps, aborts and time-outs. The fixture's start() launches the run()
 * coroutine, whose callbacks write progress into a shared Transfer that the test reads after each
 * spinUntil. A fault has to be injected before the request it should affect is started. The
 * time-out tests install a ManualClock, so they step through the limits instead of waiting for
 * them.
 */
#include "app/net/app_config.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "foundation/format_exception.h"
#include "foundation/manual_clock.h"
#include "tests/support/contract_backend.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

namespace np {
namespace {

using np::test::spinUntil;

using namespace std::chrono_literals;
using test::ContractBackend;
using test::ContractFault;
using test::ContractReply;
using Kind = HttpTransportException::Kind;

const QString kStream = QStringLiteral("/api/v2/stream");

// 200 KiB whose every byte depends on its position, so a piece out of
// order or lost shows.
QByteArray numberedBody()
{
    // The pattern repeats every 253 bytes, which does not divide the usual power-of-two block
    // sizes. Offset 4096 holds 48 while offset 0 holds 0, so swapped 4 KiB blocks differ; a period
    // of 256 would make them identical.
    QByteArray body;
    for (int index = 0; index < 200 * 1024; ++index)
        body.append(char(index % 253));
    return body;
}

// A streamed request whose progress the test can watch while it runs.
struct Transfer {
    QList<QByteArray> chunks;
    // Bytes kept before the chunk at the same index arrived: pieces of 1000 and 500 bytes give 0
    // and 1000.
    QList<qint64> kept;
    std::optional<int> headStatus;
    // Stays true when no chunk arrives at all, so it means something only together with a check
    // that chunks came.
    bool headBeforeBody = true;
    bool finished = false;
    std::exception_ptr failure;
    std::optional<HttpResponse> response;
};

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references to the caller's locals would dangle after the first suspension.
QCoro::Task<void> run(HttpClientPtr client, HttpRequest request, std::shared_ptr<Transfer> transfer)
{
    try {
        transfer->response = co_await client->send(std::move(request));
    } catch (...) {
        // Stored here because the tests look at the Transfer and never await the task.
        transfer->failure = std::current_exception();
    }
    // Set last on both paths, so whoever sees it true can already read the response or the
    // failure.
    transfer->finished = true;
}

class StreamedSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pinned before the client is created, so the client cannot start out without the
        // backend's certificate.
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        client = PinnedHttpClient::create();
        backend.route("GET", kStream, [](const test::ContractRequest &) {
            return ContractReply::text(200, numberedBody(), "application/octet-stream");
        });
    }
    void TearDown() override
    {
        client->close();
        // The override is static and outlives the fixture, so it is dropped here to keep it from
        // the next test.
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    // Starts the request; the head and every chunk are written down.
    std::shared_ptr<Transfer> start(HttpRequestOptions options,
                                    std::function<void(QByteArrayView, qint64)> onChunk = {})
    {
        auto transfer = std::make_shared<Transfer>();
        // Replaces any onHead already in the options, as the next assignment does for onChunk. A
        // test that needs its own head callback has to call run() itself.
        options.streaming.onHead = [transfer](const HttpResponseHead &head) {
            transfer->headStatus = head.status;
        };
        options.streaming.onChunk = [transfer, onChunk](QByteArrayView chunk, qint64 kept) {
            transfer->headBeforeBody = transfer->headBeforeBody && transfer->headStatus.has_value();
            // Runs before the chunk is recorded, so a piece that makes the callback throw never
            // appears in the Transfer.
            if (onChunk)
                onChunk(chunk, kept);
            transfer->chunks.append(chunk.toByteArray());
            transfer->kept.append(kept);
        };
        // There is one slot for the task, so each test waits for finished before it starts another
        // request.
        running = run(client, {"GET", backend.url(kStream), {}, std::move(options)}, transfer);
        return transfer;
    }

    static std::optional<Kind> transportKind(const std::exception_ptr &failure)
    {
        // A null failure or one of another type ends as nullopt, so comparing the result with a
        // Kind fails the expectation and does not throw.
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const HttpTransportException &transport) {
            return transport.kind();
        } catch (...) {
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order: the task first, then the client, and the backend
    // they talk to last.
    ContractBackend backend;
    HttpClientPtr client;
    QCoro::Task<void> running;
};

TEST_F(StreamedSend, TheHeadAndThenEveryChunkArriveInOrderBeforeTheyAreKept)
{
    const auto transfer = start({.timeout = 30s});
    ASSERT_TRUE(spinUntil([&] { return transfer->finished; }));
    ASSERT_FALSE(transfer->failure);
    EXPECT_EQ(transfer->headStatus, 200);
    EXPECT_TRUE(transfer->headBeforeBody);
    // With a single piece the order checks below would prove nothing.
    ASSERT_GT(transfer->chunks.size(), 1) << "a body larger than one read arrives in pieces";
    QByteArray joined;
    for (int index = 0; index < transfer->chunks.size(); ++index) {
        EXPECT_EQ(transfer->kept[index], joined.size()) << "each piece is shown before it is kept";
        joined += transfer->chunks[index];
    }
    EXPECT_EQ(joined, numberedBody());
    // Streaming does not replace the ordinary result: the full body is still in the response.
    EXPECT_EQ(transfer->response->body, numberedBody());
}

TEST_F(StreamedSend, ACapExceededMidBodyEndsTheTransferWithTheCallersOwnError)
{
    // The caller's rule: its own error, raised on the piece that crosses it.
    constexpr qint64 cap = 100 * 1024;
    // The cap is 102400 bytes. With 98304 kept, a piece of 8192 would make 106496, so it throws; a
    // piece of 4096 would land exactly on the cap and pass.
    const auto ruled = start({.timeout = 30s}, [](QByteArrayView chunk, qint64 kept) {
        if (kept + chunk.size() > cap)
            throw FormatException(QStringLiteral("too large"));
    });
    ASSERT_TRUE(spinUntil([&] { return ruled->finished; }));
    EXPECT_THROW(std::rethrow_exception(ruled->failure), FormatException);
    ASSERT_FALSE(ruled->chunks.isEmpty());
    EXPECT_LE(ruled->kept.last() + ruled->chunks.last().size(), cap) << "nothing after the crossing piece";

    // The client's own cap still holds, after the caller has seen the piece.
    const auto capped = start({.timeout = 30s, .bodyCap = cap});
    ASSERT_TRUE(spinUntil([&] { return capped->finished; }));
    EXPECT_EQ(transportKind(capped->failure), Kind::BodyTooLarge);

    // A refusal of the head ends it before any body byte.
    auto refused = std::make_shared<Transfer>();
    // Built by hand because start() would overwrite the throwing onHead.
    HttpRequestOptions options{.timeout = 30s};
    options.streaming.onHead = [](const HttpResponseHead &) {
        throw FormatException(QStringLiteral("unwanted"));
    };
    options.streaming.onChunk = [refused](QByteArrayView chunk, qint64) {
        refused->chunks.append(chunk.toByteArray());
    };
    running = run(client, {"GET", backend.url(kStream), {}, options}, refused);
    ASSERT_TRUE(spinUntil([&] { return refused->finished; }));
    EXPECT_THROW(std::rethrow_exception(refused->failure), FormatException);
    EXPECT_TRUE(refused->chunks.isEmpty());
}

TEST_F(StreamedSend, TheAbortTriggerEndsTheWaitForTheHeadAndForTheBody)
{
    backend.injectFault("GET", kStream, ContractFault::hold().once());
    const auto headTrigger = std::make_shared<HttpAbortTrigger>();
    const auto waitingForHead = start({.abortTrigger = headTrigger});
    // Makes sure the request has reached the server, so the abort strikes during the wait for the
    // head and not before sending.
    ASSERT_TRUE(backend.waitForHeld(1));
    headTrigger->abort();
    ASSERT_TRUE(spinUntil([&] { return waitingForHead->finished; }));
    EXPECT_EQ(transportKind(waitingForHead->failure), Kind::Aborted);
    EXPECT_FALSE(waitingForHead->headStatus.has_value());

    backend.injectFault("GET", kStream, ContractFault::stalledBody(1000).once());
    const auto bodyTrigger = std::make_shared<HttpAbortTrigger>();
    const auto waitingForBody = start({.abortTrigger = bodyTrigger});
    ASSERT_TRUE(spinUntil([&] { return !waitingForBody->chunks.isEmpty(); }));
    // The first piece is in but the rest is withheld, so the abort that follows falls in the
    // middle of the body.
    EXPECT_FALSE(waitingForBody->finished);
    bodyTrigger->abort();
    ASSERT_TRUE(spinUntil([&] { return waitingForBody->finished; }));
    EXPECT_EQ(transportKind(waitingForBody->failure), Kind::Aborted);
    backend.releaseHeld();
}

TEST_F(StreamedSend, TheHeadAndTheBodyEachWaitUnderTheirOwnTimeOut)
{
    ManualClock clock;
    clock.makeCurrent();

    backend.injectFault("GET", kStream, ContractFault::hold().once());
    HttpRequestOptions options;
    options.streaming.headTimeout = 5s;
    options.streaming.bodyTimeout = 20s;
    const auto noHead = start(options);
    ASSERT_TRUE(backend.waitForHeld(1));
    // Reaches the 5 second head limit exactly, well short of the 20 seconds allowed for the body.
    clock.advance(5s);
    ASSERT_TRUE(spinUntil([&] { return noHead->finished; }));
    EXPECT_EQ(transportKind(noHead->failure), Kind::Timeout);
    backend.releaseHeld();

    backend.injectFault("GET", kStream, ContractFault::stalledBody(1000).once());
    const auto stalled = start(options);
    ASSERT_TRUE(spinUntil([&] { return !stalled->chunks.isEmpty(); }));
    clock.advance(10s);
    // Gives a timer that wrongly fired a chance to be handled; without this the next expectation
    // could pass too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(stalled->finished) << "the head's time-out ended with the head";
    // The second 10 seconds bring the body's wait to its limit of 20.
    clock.advance(10s);
    ASSERT_TRUE(spinUntil([&] { return stalled->finished; }));
    EXPECT_EQ(transportKind(stalled->failure), Kind::Timeout);
}

TEST_F(StreamedSend, ABodyMayTakeItsTimeWhileItKeepsComingButNotFallQuiet)
{
    ManualClock clock;
    clock.makeCurrent();
    HttpRequestOptions options;
    options.streaming.headTimeout = 5s;
    options.streaming.idleTimeout = 20s;

    // Quiet from the head on, or after a first piece: the spell is counted
    // from the last thing that arrived.
    const struct {
        const char *name;
        qint64 firstPiece;
    } quiet[] = {{"nothing after the head", 0}, {"nothing after a first piece", 1000}};
    for (const auto &c : quiet) {
        SCOPED_TRACE(c.name);
        backend.injectFault("GET", kStream, ContractFault::stalledBody(c.firstPiece).once());
        const auto stalled = start(options);
        // With no first piece there is no chunk to wait for, so the head alone marks the start of
        // the quiet spell.
        ASSERT_TRUE(spinUntil(
            [&] { return stalled->headStatus && (c.firstPiece == 0 || !stalled->chunks.isEmpty()); }));
        EXPECT_EQ(stalled->headStatus, 200) << "shown as it arrived";
        // One millisecond short of the 20 second limit; the single millisecond below completes it,
        // which pins the limit from both sides.
        clock.advance(19'999ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(stalled->finished);
        clock.advance(1ms);
        ASSERT_TRUE(spinUntil([&] { return stalled->finished; }));
        EXPECT_EQ(transportKind(stalled->failure), Kind::Timeout);
    }

    // A piece every 15 seconds: far longer than one quiet spell in all.
    backend.injectFault("GET", kStream, ContractFault::trickledBody(40 * 1024, 15s, clock).once());
    const auto trickled = start(options);
    ASSERT_TRUE(spinUntil([&] { return !trickled->chunks.isEmpty(); }));
    int spells = 0;
    // The bound of 20 makes a transfer that never ends fail the test instead of looping forever.
    while (!trickled->finished && spells < 20) {
        // Counted before the clock moves, since the next piece may arrive as soon as it does.
        const qsizetype before = trickled->chunks.size();
        clock.advance(15s);
        ++spells;
        // Each advance must wait for its piece. Two advances in a row would make 30 quiet seconds,
        // over the limit of 20, and time out a healthy transfer.
        ASSERT_TRUE(spinUntil([&] { return trickled->chunks.size() > before || trickled->finished; }));
    }
    // 200 KiB in pieces of 40 KiB is five pieces with four gaps, so 60 seconds pass, three times
    // the idle limit.
    EXPECT_GE(spells, 4);
    ASSERT_TRUE(spinUntil([&] { return trickled->finished; }));
    ASSERT_FALSE(trickled->failure);
    EXPECT_EQ(trickled->response->body, numberedBody());
}

} // namespace
} // namespace np
