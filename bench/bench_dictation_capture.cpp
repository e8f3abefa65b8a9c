#include "app/dictation/aws_event_stream_codec.h"
#include "app/dictation/dictation_audio_capture.h"
#include "bench/bench_timing.h"
#include "foundation/secure_buffer.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

// Dictation audio from the microphone's hand-over to the socket, for one
// 100 ms chunk (3,200 bytes of PCM16), with the buffer full so each chunk
// also trims the oldest one, as in a long dictation without final results:
// - the capture's path (queued copy, buffer, send copy, event-stream encode,
//   socket write, each copy zeroed after use, on the chain of coroutines)
//   against the same copies, zero-fills, encode and write done bare, in the
//   same loop: counter captureToBare (the goal is at most 1.5);
// - a 30-second outage and its replay: the allocator's bytes in use
//   (mallinfo2) above those before the capture started, at their peak:
//   counters peakHeldBytes and boundBytes (960,000 bytes of audio plus the
//   chunk in flight and its encoded frame), and bareHeldBytes, what the same
//   audio takes at the least in plain byte arrays (the allocator's own
//   headers included). A replay that copied the whole buffer at once would
//   show about twice the bound.

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr qsizetype kChunk = 3'200;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_dictation_capture: %s failed\n", what);
        std::abort();
    }
}

QByteArray speech()
{
    QByteArray pcm(kChunk, Qt::Uninitialized);
    for (qsizetype i = 0; i < pcm.size(); ++i)
        pcm[i] = char((i * 97) >> 2);
    return pcm;
}

// A connected pair of sockets: the near end is the transport's, the far end
// is read empty after each frame so the pipe never fills.
struct SocketPair {
    SocketPair() { check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socketpair"); }
    ~SocketPair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send(const QByteArray &frame)
    {
        check(::write(fds[0], frame.constData(), size_t(frame.size())) == ssize_t(frame.size()), "write");
        qsizetype left = frame.size();
        while (left > 0) {
            const ssize_t got = ::read(fds[1], sink, std::min<size_t>(sizeof sink, size_t(left)));
            check(got > 0, "read");
            left -= got;
        }
    }
    int fds[2];
    char sink[8192];
};

// The microphone's side, driven by the benchmark: it hands chunks over as
// the platform stream does.
class HandOverSource final : public np::DictationAudioSource {
public:
    QCoro::Task<void> start(np::DictationAudioListener listener) override
    {
        m_listener = std::move(listener);
        co_return;
    }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
    std::optional<np::CaptureCalendar> captureCalendar() const override { return std::nullopt; }
    void handOver(QByteArrayView pcm) { m_listener.onChunk(pcm); }

private:
    np::DictationAudioListener m_listener;
};

QCoro::Task<void> sendEncoded(const np::AwsEventStreamCodec *codec, SocketPair *socket, QByteArray pcm)
{
    QByteArray frame = codec->encode(QByteArrayView(pcm));
    socket->send(frame);
    np::wipeBytes(frame);
    co_return;
}

template<typename T>
void finish(QCoro::Task<T> task)
{
    // Every step here completes without waiting; a task still running is a fault of the set-up.
    bool done = false;
    auto watch = [](QCoro::Task<T> inner, bool *flag) -> QCoro::Task<void> {
        co_await std::move(inner);
        *flag = true;
    };
    auto running = watch(std::move(task), &done);
    for (int i = 0; i < 1000 && !done; ++i)
        QCoreApplication::processEvents();
    check(done, "a capture step");
}

struct CaptureUnderTest {
    CaptureUnderTest(const np::AwsEventStreamCodec &codec, SocketPair &socket)
    {
        auto made = std::make_unique<HandOverSource>();
        source = made.get();
        np::DictationAudioCaptureArgs args;
        args.onError = [](std::exception_ptr) { check(false, "sending"); };
        args.onGap = [](std::chrono::microseconds) { check(false, "the capture gave up audio"); };
        args.sendFrame = [&codec, &socket](QByteArray pcm) {
            return sendEncoded(&codec, &socket, std::move(pcm));
        };
        capture = std::make_unique<np::DictationAudioCapture>(std::move(args), std::move(made));
        finish(capture->start());
    }
    ~CaptureUnderTest() { finish(capture->dispose()); }

    HandOverSource *source;
    std::unique_ptr<np::DictationAudioCapture> capture;
};

// What the capture does for one chunk, written out by hand.
struct BarePath {
    std::deque<QByteArray> buffer;
    qsizetype buffered = 0;

    void route(QByteArrayView pcm, const np::AwsEventStreamCodec &codec, SocketPair &socket)
    {
        QByteArray queued = pcm.toByteArray();
        while (buffered + queued.size() > 960'000) {
            np::wipeBytes(buffer.front());
            buffered -= buffer.front().size();
            buffer.pop_front();
        }
        buffer.push_back(QByteArray(queued.constData(), queued.size()));
        buffered += queued.size();
        np::wipeBytes(queued);
        QByteArray sending(buffer.back().constData(), buffer.back().size());
        QByteArray frame = codec.encode(QByteArrayView(sending));
        socket.send(frame);
        np::wipeBytes(frame);
        np::wipeBytes(sending);
    }
    ~BarePath()
    {
        for (QByteArray &chunk : buffer)
            np::wipeBytes(chunk);
    }
};

void chunkFromSourceToSocket(benchmark::State &state)
{
    const np::AwsEventStreamCodec codec;
    SocketPair socket;
    const QByteArray pcm = speech();
    CaptureUnderTest full(codec, socket);
    BarePath bare;
    // Fill both buffers first, so every measured chunk also trims one.
    for (int i = 0; i < 310; ++i) {
        full.source->handOver(QByteArrayView(pcm));
        bare.route(QByteArrayView(pcm), codec, socket);
    }
    constexpr int kBatch = 200;
    double fullSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        auto start = SteadyClock::now();
        for (int i = 0; i < kBatch; ++i)
            full.source->handOver(QByteArrayView(pcm));
        fullSeconds += np::bench::secondsOf(start);
        start = SteadyClock::now();
        for (int i = 0; i < kBatch; ++i)
            bare.route(QByteArrayView(pcm), codec, socket);
        bareSeconds += np::bench::secondsOf(start);
    }
    check(full.capture->buffer().bufferedBytes() == 960'000, "the capture's buffer stays full");
    const double chunks = double(state.iterations()) * kBatch;
    state.counters["captureMicros"] = fullSeconds / chunks * 1e6;
    state.counters["bareMicros"] = bareSeconds / chunks * 1e6;
    state.counters["captureToBare"] = fullSeconds / bareSeconds;
}
BENCHMARK(chunkFromSourceToSocket)->Unit(benchmark::kMillisecond);

std::size_t inUse()
{
    return mallinfo2().uordblks;
}

std::size_t g_peak = 0;

QCoro::Task<void> sendMeasured(const np::AwsEventStreamCodec *codec, SocketPair *socket, QByteArray pcm)
{
    QByteArray frame = codec->encode(QByteArrayView(pcm));
    g_peak = std::max(g_peak, inUse()); // the replay copy and its frame are both alive here
    socket->send(frame);
    np::wipeBytes(frame);
    co_return;
}

void outageAndReplayHeldAudio(benchmark::State &state)
{
    const np::AwsEventStreamCodec codec;
    SocketPair socket;
    const QByteArray pcm = speech();
    std::size_t worst = 0;
    for (auto _ : state) {
        const std::size_t baseline = inUse();
        g_peak = baseline;
        {
            auto made = std::make_unique<HandOverSource>();
            HandOverSource *source = made.get();
            np::DictationAudioCaptureArgs args;
            args.onError = [](std::exception_ptr) { check(false, "sending"); };
            args.onGap = [](std::chrono::microseconds) { check(false, "the outage was too long"); };
            args.sendFrame = [&codec, &socket](QByteArray bytes) {
                return sendMeasured(&codec, &socket, std::move(bytes));
            };
            np::DictationAudioCapture capture(std::move(args), std::move(made));
            finish(capture.start());
            finish(capture.setTransportAvailable(false));
            for (int i = 0; i < 300; ++i) { // 30 seconds
                source->handOver(QByteArrayView(pcm));
                g_peak = std::max(g_peak, inUse());
            }
            check(capture.buffer().bufferedBytes() == 960'000, "30 seconds held");
            finish(capture.setTransportAvailable(true));
            check(capture.unsentBytes() == 0, "the replay");
            finish(capture.dispose());
        }
        worst = std::max(worst, g_peak - baseline);
    }
    // The least the same audio takes from this allocator: 30 seconds in 300
    // plain byte arrays, one copy in flight and its frame.
    std::size_t bare = 0;
    {
        const std::size_t baseline = inUse();
        std::deque<QByteArray> held;
        for (int i = 0; i < 300; ++i)
            held.push_back(QByteArray(pcm.constData(), pcm.size()));
        QByteArray copy(held.front().constData(), held.front().size());
        QByteArray frame = codec.encode(QByteArrayView(copy));
        bare = inUse() - baseline;
        benchmark::DoNotOptimize(frame);
    }
    state.counters["peakHeldBytes"] = double(worst);
    state.counters["bareHeldBytes"] = double(bare);
    state.counters["heldToBare"] = double(worst) / double(bare);
    state.counters["boundBytes"] = double(960'000 + kChunk + codec.encode(QByteArrayView(pcm)).size());
}
BENCHMARK(outageAndReplayHeldAudio)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
