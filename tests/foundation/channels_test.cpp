/*
 * Drives method and event channels between two connected in-process messengers, one playing the
 * host and one the application. A call is encoded, carried to the handler registered under the
 * same channel name on the other side, and answered through a callback. Without a dispatcher all
 * of this happens before the send returns, so tests can read replies at once; the messenger test
 * supplies a queue instead to stop between the steps. Event streams use calls to listen and
 * cancel, while the events travel from the host's sink to the listener. Some tests send raw bytes
 * past the channel classes to show how malformed messages are reported.
 */
#include "foundation/event_channel.h"
#include "foundation/host_channel_names.h"
#include "foundation/in_process_binary_messenger.h"
#include "foundation/method_channel.h"
#include "foundation/standard_method_codec.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace {

using np::ChannelEvent;
using np::EncodableMap;
using np::EncodableValue;
using np::EventChannel;
using np::EventSink;
using np::InProcessBinaryMessenger;
using np::MethodCall;
using np::MethodChannel;
using np::MethodError;
using np::MethodReply;
using np::MethodResult;

const QString failureChannel = np::nativeFailureMetadataChannel;
const QString textScaleChannel = np::windowsTextScaleChannel;

// Host and application sides of one process, each with its own handlers.
struct Link {
    // Both ends are built without a dispatcher, so delivery is immediate and needs no event loop.
    InProcessBinaryMessenger host;
    InProcessBinaryMessenger app;
    Link() { InProcessBinaryMessenger::connect(host, app); }
};

// Returns the reply only if the handler answers during the call. The callback writes to a local
// variable, so this must not be used with a handler that keeps its result for later: that answer
// would arrive after the local is gone.
std::optional<MethodReply> call(MethodChannel &channel, const QString &method,
                                const EncodableValue &arguments = {})
{
    std::optional<MethodReply> reply;
    channel.invokeMethod(method, arguments, [&reply](const MethodReply &r) { reply = r; });
    return reply;
}

TEST(MethodChannel, AnswersSuccessErrorAndNotImplemented)
{
    Link link;
    MethodChannel served(link.host, failureChannel);
    std::vector<MethodCall> received;
    served.setMethodCallHandler([&received](const MethodCall &call, MethodResult result) {
        received.push_back(call);
        if (call.method == u"runtime")
            result.success(EncodableMap{{QStringLiteral("sessionId"), qint32(3)}});
        else if (call.method == u"bindSignal")
            result.error({QStringLiteral("bad_epoch"), std::nullopt, QStringLiteral("details")});
        else if (call.method == u"clear")
            result.success();
        else
            result.notImplemented();
    });

    MethodChannel caller(link.app, failureChannel);
    // Carries an empty string inside a map; the comparison with received[0] shows it arrives as it
    // was sent.
    const EncodableValue arguments = EncodableMap{{QStringLiteral("path"), QString()}};

    auto runtime = call(caller, QStringLiteral("runtime"), arguments);
    ASSERT_TRUE(runtime.has_value());
    ASSERT_TRUE(runtime->isSuccess());
    EXPECT_EQ(runtime->value().find(QStringLiteral("sessionId"))->toInteger(), 3);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].arguments, arguments);

    auto bind = call(caller, QStringLiteral("bindSignal"));
    ASSERT_EQ(bind->kind(), MethodReply::Kind::Error);
    // The absent message must come back as absent and not as an empty string.
    EXPECT_EQ(bind->error(),
              (MethodError{QStringLiteral("bad_epoch"), std::nullopt, QStringLiteral("details")}));

    auto clear = call(caller, QStringLiteral("clear"));
    ASSERT_TRUE(clear->isSuccess());
    // success() without a value arrives as a null value, still a success.
    EXPECT_TRUE(clear->value().isNull());

    // This name reaches the handler, which matches exact case and declines it. The caller sees the
    // same kind of reply below, where no handler exists at all.
    EXPECT_EQ(call(caller, QStringLiteral("Runtime"))->kind(), MethodReply::Kind::NotImplemented);

    // Nobody serves this name, and later nobody serves the first one either.
    MethodChannel unserved(link.app, QStringLiteral("np/unserved"));
    EXPECT_EQ(call(unserved, QStringLiteral("runtime"))->kind(), MethodReply::Kind::NotImplemented);
    // An empty handler unregisters the channel.
    served.setMethodCallHandler({});
    EXPECT_EQ(call(caller, QStringLiteral("runtime"))->kind(), MethodReply::Kind::NotImplemented);
}

TEST(MethodChannel, GarbledMessagesBecomeFailuresNotCrashes)
{
    Link link;
    // Registered on the messenger itself, so the bytes go out without the method codec.
    link.host.setMessageHandler(failureChannel, [](const QByteArray &, np::BinaryReply reply) {
        reply(QByteArray::fromHex("0007")); // success tag, then a string with no length
    });
    MethodChannel caller(link.app, failureChannel);
    // A reply that can't be decoded has its own kind, so callers can tell it from an error the
    // handler sent.
    EXPECT_EQ(call(caller, QStringLiteral("runtime"))->kind(), MethodReply::Kind::Undecodable);

    bool handled = false;
    // The channel object is a temporary. The handler is kept by the messenger, outlives it, and
    // takes the place of the raw one set above.
    MethodChannel(link.host, failureChannel)
        .setMethodCallHandler([&](const MethodCall &, MethodResult result) {
            handled = true;
            result.success();
        });
    std::optional<QByteArray> raw;
    // Sent past MethodChannel, so the receiving side has to reject it while decoding. The handler
    // is not called, and the sender still hears back, with the empty reply that also means nobody
    // serves the channel.
    link.app.send(failureChannel, QByteArray::fromHex("0301000000"),
                  [&raw](const QByteArray &reply) { raw = reply; });
    EXPECT_FALSE(handled);
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(raw->isEmpty());
}

TEST(MethodChannel, LaterAnswersCountOnceAndDroppedCallsAnswerNotImplemented)
{
    Link link;
    // Holds the results beyond the handler's return, so the test decides when, or whether, each
    // call is answered.
    std::vector<MethodResult> parked;
    MethodChannel(link.host, failureChannel)
        .setMethodCallHandler(
            [&parked](const MethodCall &, MethodResult result) { parked.push_back(std::move(result)); });
    MethodChannel caller(link.app, failureChannel);

    std::vector<MethodReply> replies;
    for (int i = 0; i < 2; ++i)
        caller.invokeMethod(QStringLiteral("reconcile"), {},
                            [&replies](const MethodReply &r) { replies.push_back(r); });
    ASSERT_EQ(parked.size(), 2u);
    EXPECT_TRUE(replies.empty());

    // Copies share one answered state: answering through either uses up the call for both.
    MethodResult copy = parked[0];
    parked[0].success(EncodableMap{});
    copy.error({QStringLiteral("late"), std::nullopt, {}}); // ignored: already answered
    EXPECT_TRUE(copy.isAnswered());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].isSuccess());

    // The copy belongs to the first call, so this destroys the last handle to the second. Going
    // away unanswered sends notImplemented, and the caller is not left waiting for ever.
    parked.clear(); // the second call can no longer be answered
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].kind(), MethodReply::Kind::NotImplemented);
}

TEST(InProcessBinaryMessenger, DeliversThroughTheDispatcherAndSurvivesEitherSideGoingAway)
{
    std::deque<InProcessBinaryMessenger::Task> queue;
    // Given to each messenger as its dispatcher. Tasks pile up here until the test runs them,
    // which makes the gap between sending and delivery visible.
    auto queued = [&queue](InProcessBinaryMessenger::Task task) { queue.push_back(std::move(task)); };
    auto drain = [&queue] {
        while (!queue.empty()) {
            // Taken off the queue before it runs, because a task may add another: delivering a
            // message queues its reply, and the same drain then runs that too.
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    };

    // On the heap so that it can be destroyed halfway through the test.
    auto host = std::make_unique<InProcessBinaryMessenger>(queued);
    InProcessBinaryMessenger app(queued);
    InProcessBinaryMessenger::connect(*host, app);
    int delivered = 0;
    host->setMessageHandler(failureChannel, [&delivered](const QByteArray &message, np::BinaryReply reply) {
        ++delivered;
        reply(message + "!");
    });

    std::vector<QByteArray> replies;
    auto collect = [&replies](const QByteArray &reply) { replies.push_back(reply); };
    app.send(failureChannel, "one", collect);
    EXPECT_EQ(delivered, 0) << "delivery waits for the receiving side's loop";
    drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], QByteArray("one!"));

    // A handler removed before delivery receives nothing; the caller hears "nobody".
    app.send(failureChannel, "two", collect);
    // The handler is looked up at delivery and not at sending, so removing it now still affects
    // the message already queued.
    host->setMessageHandler(failureChannel, {});
    drain();
    EXPECT_EQ(delivered, 1);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(replies[1].isEmpty());

    // The receiving side gone: queued and new messages answer empty.
    app.send(failureChannel, "three", collect);
    // "three" is already queued at this point and "four" is sent to a peer that no longer exists;
    // both callers still get an answer.
    host.reset();
    app.send(failureChannel, "four", collect);
    drain();
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_TRUE(replies[2].isEmpty());
    EXPECT_TRUE(replies[3].isEmpty());

    // The sending side gone before its reply runs: its callback is not called.
    InProcessBinaryMessenger server(queued);
    auto client = std::make_unique<InProcessBinaryMessenger>(queued);
    InProcessBinaryMessenger::connect(server, *client);
    server.setMessageHandler(failureChannel,
                             [](const QByteArray &message, np::BinaryReply reply) { reply(message); });
    client->send(failureChannel, "five", collect);
    // Only the delivery is queued so far; the reply is added when the server answers.
    ASSERT_EQ(queue.size(), 1u);
    auto delivery = std::move(queue.front());
    queue.pop_front();
    delivery(); // the server answers; the reply waits in the queue
    client.reset();
    drain();
    // Still the four earlier replies. A reply is dropped once its sender is gone, since whatever
    // its callback refers to may be gone too.
    EXPECT_EQ(replies.size(), 4u);
}

// The host side of the text-scale stream, as the host serves it.
struct TextScaleSource {
    // The latest accepted stream. A refused listen leaves it as it was, and cancelling does not
    // clear it, so tests can probe the dead sink.
    std::optional<EventSink> sink;
    int cancels = 0;
    bool refuse = false;

    // Supplies the listen callback, then the cancel callback. Returning an error from the first
    // refuses the stream. Both capture this object, so it must outlive the channel's use of them.
    EventChannel::StreamHandler handler()
    {
        return {[this](const EncodableValue &, EventSink newSink) -> std::optional<MethodError> {
                    if (refuse)
                        return MethodError{QStringLiteral("text_scale_unavailable"), std::nullopt, {}};
                    sink = newSink;
                    // Sent from within the listen call, before that call is answered, so the
                    // listener must be ready for events before it asks the host to start.
                    sink->success(1.25); // the current factor at once
                    return std::nullopt;
                },
                [this](const EncodableValue &) -> std::optional<MethodError> {
                    ++cancels;
                    return std::nullopt;
                }};
    }
};

TEST(EventChannel, ListenReceivesEventsErrorsAndEndUntilCancelled)
{
    Link link;
    TextScaleSource source;
    EventChannel(link.host, textScaleChannel).setStreamHandler(source.handler());

    EventChannel listener(link.app, textScaleChannel);
    std::vector<ChannelEvent> events;
    std::optional<MethodReply> listenReply;
    listener.listen([&events](const ChannelEvent &event) { events.push_back(event); }, {},
                    [&listenReply](const MethodReply &reply) { listenReply = reply; });
    ASSERT_TRUE(listenReply.has_value());
    EXPECT_TRUE(listenReply->isSuccess());
    ASSERT_TRUE(source.sink.has_value());

    source.sink->success(1.5);
    source.sink->error(
        {QStringLiteral("text_scale_unavailable"), QStringLiteral("System text scale is unavailable."), {}});
    // Sent on the channel's name without going through the sink. It shows up as an event of its
    // own kind and does not stop the stream.
    link.host.send(textScaleChannel, QByteArray::fromHex("09")); // not an envelope
    // In order: 1.25 from listening, then 1.5, the error, and the undecodable message.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, ChannelEvent::Kind::Event);
    EXPECT_EQ(events[0].value.toNumber(), 1.25);
    EXPECT_EQ(events[1].value.toNumber(), 1.5);
    EXPECT_EQ(events[2].kind, ChannelEvent::Kind::Error);
    EXPECT_EQ(events[2].error.code, QStringLiteral("text_scale_unavailable"));
    EXPECT_EQ(events[2].error.message, QStringLiteral("System text scale is unavailable."));
    EXPECT_EQ(events[3].kind, ChannelEvent::Kind::Undecodable);

    std::optional<MethodReply> cancelReply;
    listener.cancel({}, [&cancelReply](const MethodReply &reply) { cancelReply = reply; });
    EXPECT_TRUE(cancelReply->isSuccess());
    EXPECT_EQ(source.cancels, 1);
    // The host's sink is switched off by the cancel itself, so a source that keeps using it does
    // no harm.
    EXPECT_FALSE(source.sink->isActive());
    source.sink->success(2.0); // a late change after cancel reaches nobody
    EXPECT_EQ(events.size(), 4u);

    // Cancelling again: the host has no stream to stop.
    listener.cancel({}, [&cancelReply](const MethodReply &reply) { cancelReply = reply; });
    ASSERT_EQ(cancelReply->kind(), MethodReply::Kind::Error);
    // The second cancel is answered with an error by the channel, without calling the source's
    // handler again.
    EXPECT_EQ(source.cancels, 1);
}

TEST(EventChannel, EndOfStreamRelistenAndRefusal)
{
    Link link;
    TextScaleSource source;
    EventChannel(link.host, textScaleChannel).setStreamHandler(source.handler());
    EventChannel listener(link.app, textScaleChannel);
    std::vector<ChannelEvent::Kind> kinds;
    auto record = [&kinds](const ChannelEvent &event) { kinds.push_back(event.kind); };

    listener.listen(record);
    // Copied because listening again overwrites source.sink, and the old stream's sink is still
    // needed for the checks.
    auto first = *source.sink;
    first.endOfStream();
    first.success(1.0); // nothing after the end
    // The first event is the current factor sent on listening; the 1.0 sent after the end is
    // missing.
    EXPECT_EQ(kinds, (std::vector{ChannelEvent::Kind::Event, ChannelEvent::Kind::EndOfStream}));

    // Listening again replaces the earlier stream, which is cancelled first so
    // that its source lets go of what it holds, even when it had already ended.
    kinds.clear();
    listener.listen(record);
    EXPECT_EQ(source.cancels, 1);
    auto second = *source.sink;
    listener.listen(record);
    EXPECT_EQ(source.cancels, 2);
    // Sinks belong to one stream: replacing it turns off the old sink and leaves the new one
    // active.
    EXPECT_FALSE(second.isActive());
    EXPECT_TRUE(source.sink->isActive());

    // Refusal reaches the listener through the reply to listen, with the source's own error code,
    // and not as an event.
    source.refuse = true;
    std::optional<MethodReply> reply;
    listener.listen(record, {}, [&reply](const MethodReply &r) { reply = r; });
    ASSERT_EQ(reply->kind(), MethodReply::Kind::Error);
    EXPECT_EQ(reply->error().code, QStringLiteral("text_scale_unavailable"));
}

} // namespace
