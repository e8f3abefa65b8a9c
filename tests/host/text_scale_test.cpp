/*
 * Follows the desktop's text factor along its whole way: from a source, through the host's bridge
 * and an event channel, to the application's events object, view model and theme. The first tests
 * take single pieces, the middle ones drive the bridge and the listening side by hand, and the
 * last ones join both sides and look at font sizes. Usable factors run from 1.0 to 2.25, ends
 * included, and anything else reaches the application as no factor. A change notification only
 * posts a message, so tests must run the event loop before they look for the result.
 */
#include "host/text_scale_bridge.h"

#include "app/net/platform_services_provider.h"
#include "app/shell/windows_text_scale_events.h"
#include "app/shell/windows_text_scale_view_model.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/theme.h"
#include "foundation/channel_event.h"
#include "foundation/event_channel.h"
#include "foundation/host_channel_names.h"
#include "foundation/in_process_binary_messenger.h"
#include "foundation/method_reply.h"
#include "foundation/provider_container.h"
#include "foundation/standard_method_codec.h"
#include "platform/desktop_text_scale.h"
#include "tests/support/fake_settings_portal.h"
#include "tests/support/four_themes.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

// A static QML plugin that nothing refers to can be left out by the linker; these references keep
// the two modules available to the QML imports in the screen test.
Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np {
namespace {

const QString kChannel = QString(windowsTextScaleChannel);
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kTextScalingFactor = QStringLiteral("text-scaling-factor");
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal even to itself, so expectations about it go through std::isnan or through
// the text that describe gives.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs the event loop for several rounds, because handling one message may post another. The count
// is bounded, so tests that depend on a longer exchange or on the session bus wait with qWaitFor
// instead.
void drain()
{
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// What the application saw: the factor, or "unavailable" for the error event.
std::string describe(const ChannelEvent &event)
{
    // Checked before the value is looked at. An error with another code gets its own text, so it
    // cannot pass for the expected one in a comparison.
    if (event.kind == ChannelEvent::Kind::Error)
        return event.error.code == QStringLiteral("text_scale_unavailable") ? "unavailable" : "other error";
    if (event.kind != ChannelEvent::Kind::Event)
        return "not an event";
    const auto number = event.value.toNumber();
    // QString::number keeps six significant digits and drops trailing zeros: 1.0 becomes "1" and
    // 2.25 stays "2.25". Expected strings must be written in that form.
    return number ? QString::number(*number).toStdString() : "not a number";
}

// --- What Qt already scales ----------------------------------------------------

struct WindowScaleCase {
    double desktop;
    double windowScale;
    // What is left for the application to apply. 2.0 over a window scale of 1.25 leaves 1.6,
    // whereas 1.5 over 3.0 would be 0.5 but is expected as 1.0: text that is already large enough
    // is not shrunk again.
    double expected;
};

class TextFactorBeyondWindowScale : public ::testing::TestWithParam<WindowScaleCase> {};

TEST_P(TextFactorBeyondWindowScale, CountsWhatTheWindowScaleAlreadyEnlarges)
{
    const auto &c = GetParam();
    const double left = textFactorBeyondWindowScale(c.desktop, c.windowScale);
    // EXPECT_DOUBLE_EQ fails for two NaNs, so that case needs its own check; infinity compares
    // equal to itself and can take the ordinary branch.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(left));
    else
        EXPECT_DOUBLE_EQ(left, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFactorBeyondWindowScale,
                         ::testing::Values(
                             // No window scale from the desktop (Wayland, or X11 without Xft.dpi).
                             WindowScaleCase{1.25, 1.0, 1.25},
                             // GNOME on X11 folds 1.25 into Xft.dpi 120: Qt already draws text 1.25 times.
                             WindowScaleCase{1.25, 1.25, 1.0},
                             // Integer window scale 2 with text 1.5: Xft.dpi 288, everything already 3 times.
                             WindowScaleCase{1.5, 3.0, 1.0},
                             // A hand-set Xft.dpi smaller than the text factor: the rest is added.
                             WindowScaleCase{2.0, 1.25, 1.6},
                             // Out-of-range and broken factors pass through, to be refused as such.
                             WindowScaleCase{0.8, 1.0, 0.8}, WindowScaleCase{kInf, 1.25, kInf},
                             WindowScaleCase{kNaN, 1.0, kNaN}));

TEST(WindowScaleFromDesktopDpi, OnlyX11TurnsTheDesktopDpiIntoAWindowScale)
{
    // Stops the test under xcb, where the expected 1.0 would depend on the display settings of the
    // machine.
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb")) << "the tests run offscreen";
    EXPECT_DOUBLE_EQ(windowScaleFromDesktopDpi(), 1.0);
}

// --- The host's bridge with a source driven by hand ----------------------------

// What a source of the system reports; shared with the test, which sets the
// factor and raises the change notifications by hand.
struct ScriptedSetting {
    // Empty means that the source can be read but has no factor to give, which is a different path
    // from readFails.
    std::optional<double> factor = 1.0;
    bool readFails = false;
    // Start then returns false and stores no callback, though the attempt still counts in starts.
    bool startFails = false;
    int starts = 0;
    int stops = 0;
    // Emptied by Stop, so notify does nothing before a listening starts and after it ends. Tests
    // of late callbacks have to call heldBySystem instead.
    TextScaleSource::ChangeCallback callback;
    // Kept after Stop, as a system may still hold it.
    TextScaleSource::ChangeCallback heldBySystem;

    void notify() const
    {
        if (callback)
            callback();
    }
};

// Keeps all its state in the shared setting, so a test can still read the counts and raise
// callbacks after the bridge has let go of the source.
class ScriptedSource final : public TextScaleSource {
public:
    explicit ScriptedSource(std::shared_ptr<ScriptedSetting> setting)
        : m_setting(std::move(setting))
    {
    }
    bool Start(ChangeCallback onChange) override
    {
        ++m_setting->starts;
        if (m_setting->startFails)
            return false;
        // The copy has to come before the move on the next line; the other way round, callback
        // could be left empty and notify would silently do nothing.
        m_setting->callback = onChange;
        m_setting->heldBySystem = std::move(onChange);
        return true;
    }
    std::optional<double> CurrentFactor() override
    {
        // Reading may fail by exception as well as by an empty result; the bridge is expected to
        // turn both into the unavailable event.
        if (m_setting->readFails)
            throw std::runtime_error("the setting cannot be read");
        return m_setting->factor;
    }
    void Stop() override
    {
        ++m_setting->stops;
        m_setting->callback = {};
    }

private:
    std::shared_ptr<ScriptedSetting> m_setting;
};

// The host's bridge on one side of a messenger pair, the application's
// listening channel on the other. Channel messages are delivered at once;
// the change message goes through the event loop, as it would through the
// window's message queue.
class TextScaleBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InProcessBinaryMessenger::connect(host, app);
        // The factory holds its own reference to the setting, so the sources it makes share the
        // one the test drives. The messengers are connected first, and window stands in for the
        // host window that handles posted changes.
        bridge = CreateTextScaleBridge(
            host, &window, [setting = setting] { return std::make_unique<ScriptedSource>(setting); });
    }

    void listen()
    {
        // Delivery is direct in this fixture, so the reply and the first event have arrived when
        // this returns. Calling it again on the same channel starts a second listening.
        channel.listen([this](const ChannelEvent &event) { events.push_back(describe(event)); }, {},
                       [this](const MethodReply &reply) { listenReply = reply; });
    }

    void change(std::optional<double> factor)
    {
        // Stored before the notification, which carries no value: the bridge reads the factor
        // itself when it handles the message.
        setting->factor = factor;
        setting->notify();
    }

    InProcessBinaryMessenger host;
    InProcessBinaryMessenger app;
    QObject window;
    std::shared_ptr<ScriptedSetting> setting = std::make_shared<ScriptedSetting>();
    // Declared after host and window, and therefore destroyed before them.
    std::shared_ptr<TextScaleBridge> bridge;
    EventChannel channel{app, kChannel};
    std::vector<std::string> events;
    std::optional<MethodReply> listenReply;
};

TEST_F(TextScaleBridgeTest, SendsTheFactorAtOnceThenEachChangeAndNeverTheSameTwice)
{
    listen();
    ASSERT_TRUE(listenReply && listenReply->isSuccess());
    EXPECT_EQ(events, std::vector<std::string>{"1"}) << "the current factor, before any change";

    struct Step {
        const char *what;
        std::optional<double> factor;
        bool readFails;
        const char *sent; // nullptr: nothing is sent
    };
    // The order matters, since each step is judged against what was sent last. After 0.99 has sent
    // "unavailable", 2.26 and infinity send nothing because the state is the same; in the last
    // step the factor stays 1.0 and only the failing read changes the outcome.
    const Step steps[] = {
        {"the largest usable factor", 2.25, false, "2.25"},
        {"just below the range", 0.99, false, "unavailable"},
        {"just above the range, still unavailable", 2.26, false, nullptr},
        {"infinite, still unavailable", kInf, false, nullptr},
        {"usable again", 1.5, false, "1.5"},
        {"the same factor", 1.5, false, nullptr},
        {"not a number", kNaN, false, "unavailable"},
        {"usable again", 1.25, false, "1.25"},
        {"no factor at all", std::nullopt, false, "unavailable"},
        {"the smallest usable factor", 1.0, false, "1"},
        {"reading fails", 1.0, true, "unavailable"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const auto before = events;
        // Set before the change is raised, so that the read made for this step already sees it.
        setting->readFails = step.readFails;
        change(step.factor);
        EXPECT_TRUE(events == before) << "nothing leaves before the window thread handles the change";
        drain();
        // Comparing the whole history, not just the last entry, also catches an extra or repeated
        // event.
        auto expected = before;
        if (step.sent != nullptr)
            expected.emplace_back(step.sent);
        EXPECT_EQ(events, expected);
    }
}

TEST_F(TextScaleBridgeTest, QuickChangesSendOnlyTheFactorCurrentWhenTheWindowThreadGetsToThem)
{
    listen();
    change(1.25);
    // The first change has posted a message and marked it pending; the next two find the mark and
    // post nothing. When the message is handled the factor is already 1.75, so 1.25 and 1.5 are
    // not sent.
    EXPECT_TRUE(bridge->dispatch()->pending);
    change(1.5);
    change(1.75);
    drain();
    EXPECT_EQ(events, (std::vector<std::string>{"1", "1.75"}));
    EXPECT_FALSE(bridge->dispatch()->pending) << "the next change posts again";
    // Shows that the mark was cleared by the handling: were it left set, this change would post
    // nothing and 2 would not arrive.
    change(2.0);
    drain();
    EXPECT_EQ(events.back(), "2");
}

TEST_F(TextScaleBridgeTest, CancelStopsTheSourceAndAChangeAlreadyOnItsWaySendsNothing)
{
    listen();
    change(1.5); // posted, not yet handled
    std::optional<MethodReply> cancelled;
    channel.cancel({}, [&](const MethodReply &reply) { cancelled = reply; });
    ASSERT_TRUE(cancelled && cancelled->isSuccess());
    EXPECT_EQ(setting->stops, 1);
    // The message posted before the cancel is handled here and must be recognised as belonging to
    // a listening that has ended.
    drain();
    setting->heldBySystem(); // a late callback from the system
    drain();
    EXPECT_EQ(events, std::vector<std::string>{"1"});

    // With no listening left, a second cancel is answered with an error rather than a silent
    // success.
    channel.cancel({}, [&](const MethodReply &reply) { cancelled = reply; });
    ASSERT_EQ(cancelled->kind(), MethodReply::Kind::Error);
    EXPECT_EQ(cancelled->error().message.value_or(QString()), QStringLiteral("No active stream to cancel"));
}

TEST_F(TextScaleBridgeTest, SecondListenRestartsAndSendsTheCurrentFactorAgain)
{
    // Nobody listens yet, so the callback is empty and only the stored factor changes. The first
    // event of the listening is therefore 1.5.
    change(1.5);
    listen();
    change(2.0); // posted under the first listening
    // Set without a notification, so the second 1.5 can only come from the read that a new
    // listening makes. It equals the first one on purpose: what an earlier listening sent must not
    // hold back the first event of the next.
    setting->factor = 1.5;
    listen();
    EXPECT_EQ(setting->starts, 2);
    EXPECT_EQ(setting->stops, 1) << "the first listening ended first";
    drain();
    EXPECT_EQ(events, (std::vector<std::string>{"1.5", "1.5"}))
        << "sent again although equal; the first listening's change message is stale";
}

TEST_F(TextScaleBridgeTest, ListenIsRefusedWhenTheSettingCannotBeFollowed)
{
    setting->startFails = true;
    listen();
    ASSERT_TRUE(listenReply.has_value());
    ASSERT_EQ(listenReply->kind(), MethodReply::Kind::Error);
    EXPECT_EQ(listenReply->error().code, QStringLiteral("text_scale_unavailable"));
    EXPECT_EQ(listenReply->error().message.value_or(QString()),
              QStringLiteral("System text scale is unavailable."));
    EXPECT_TRUE(listenReply->error().details.isNull());
    // A refused listen must leave the dispatch as if it had not been asked; otherwise later
    // notifications would post messages for nobody.
    EXPECT_FALSE(bridge->dispatch()->listening);
    drain();
    EXPECT_TRUE(events.empty());
}

TEST(TextScaleDispatchTest, AFailedPostIsTriedAgainOnTheNextChange)
{
    TextScaleDispatch dispatch;
    std::vector<quint64> posts;
    bool accept = false;
    dispatch.poster = [&](quint64 generation) {
        posts.push_back(generation);
        // The call is recorded before this check, so the third post is the one that throws. The
        // five notifications run like this: not listening, refused, accepted, held back because
        // one is pending, and thrown.
        if (posts.size() == 3)
            throw std::runtime_error("the window is going");
        return accept;
    };
    dispatch.generation = 7;
    dispatch.Notify();
    EXPECT_TRUE(posts.empty()) << "not listening";
    dispatch.listening = true;
    dispatch.Notify();
    // A refused post must not leave the mark set, or every later change would wait for a message
    // that does not exist.
    EXPECT_FALSE(dispatch.pending);
    accept = true;
    dispatch.Notify();
    EXPECT_TRUE(dispatch.pending);
    dispatch.Notify();
    EXPECT_EQ(posts, (std::vector<quint64>{7, 7})) << "one message in flight at a time";
    // Does by hand what handling the message would do, so that the last notification reaches the
    // poster again.
    dispatch.pending = false;
    dispatch.Notify();
    EXPECT_FALSE(dispatch.pending) << "a poster that throws has not posted";
}

TEST_F(TextScaleBridgeTest, DestroyedBridgeLeavesTheChannelAndIgnoresLateChanges)
{
    listen();
    change(1.5); // posted, not yet handled
    // The system's copy of the callback outlives the bridge. Calling it further down must neither
    // reach the destroyed object nor send anything.
    bridge.reset();
    EXPECT_EQ(setting->stops, 1);
    drain();
    setting->heldBySystem();
    drain();
    EXPECT_EQ(events, std::vector<std::string>{"1"});

    // Clears the success of the first listen, which could otherwise be taken for the answer to the
    // second.
    listenReply.reset();
    listen();
    ASSERT_TRUE(listenReply.has_value());
    EXPECT_EQ(listenReply->kind(), MethodReply::Kind::NotImplemented) << "nobody serves the channel any more";
}

// --- The application's side against a host that sends anything ------------------

TEST(WindowsTextScaleEventsTest, OnlyANumberInTheUsableRangeIsAFactor)
{
    InProcessBinaryMessenger host;
    InProcessBinaryMessenger app;
    InProcessBinaryMessenger::connect(host, app);
    std::optional<EventSink> sink;
    // The channel object is a temporary, but the handler it sets stays with the messenger. It has
    // to be in place before the listen below, which is what fills sink.
    EventChannel(host, kChannel)
        .setStreamHandler({[&](const EncodableValue &, EventSink given) {
                               sink.emplace(std::move(given));
                               // No error means that the listen is accepted.
                               return std::optional<MethodError>();
                           },
                           {}});
    WindowsTextScaleEvents events(&app);
    std::vector<std::optional<double>> heard;
    auto subscription = events.listen([&](std::optional<double> factor) { heard.push_back(factor); });
    ASSERT_TRUE(sink.has_value());

    struct Case {
        const char *what;
        std::function<void()> send;
        std::optional<double> factor;
    };
    // The type counts, not only the value: integers of both widths become 2.0, while the text "2"
    // gives none. Repeats are passed on, as with the two integers in a row and the run of empty
    // results; leaving out equal factors is the bridge's work, not this side's.
    const Case cases[] = {
        {"the smallest", [&] { sink->success(EncodableValue(1.0)); }, 1.0},
        {"the largest", [&] { sink->success(EncodableValue(2.25)); }, 2.25},
        {"an integer", [&] { sink->success(EncodableValue(qint32(2))); }, 2.0},
        {"a 64-bit integer", [&] { sink->success(EncodableValue(qint64(2))); }, 2.0},
        {"below", [&] { sink->success(EncodableValue(0.99)); }, std::nullopt},
        {"above", [&] { sink->success(EncodableValue(2.26)); }, std::nullopt},
        {"infinite", [&] { sink->success(EncodableValue(kInf)); }, std::nullopt},
        {"not a number", [&] { sink->success(EncodableValue(kNaN)); }, std::nullopt},
        {"text", [&] { sink->success(EncodableValue(QStringLiteral("2"))); }, std::nullopt},
        {"the error event", [&] { SendTextScaleEvent(*sink, std::nullopt); }, std::nullopt},
        {"not an envelope", [&] { host.send(kChannel, QByteArray::fromHex("09")); }, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        c.send();
        // Exactly one call for each message, so a broken one is reported as none and not dropped.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard.front(), c.factor);
    }

    // The last listener leaving stops listening: later messages reach nobody.
    const quint64 generation = events.listenGeneration();
    subscription.close();
    EXPECT_EQ(events.listenGeneration(), generation + 1);
    EXPECT_FALSE(sink->isActive()) << "the host was told to cancel";
    heard.clear();
    // Sent straight through the messenger because the sink is no longer active, which tests the
    // application's side alone.
    host.send(kChannel, StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(1.5)));
    EXPECT_TRUE(heard.empty());
}

TEST(WindowsTextScaleEventsTest, AListenThatFailsOrFindsNoHostGivesNone)
{
    InProcessBinaryMessenger host;
    InProcessBinaryMessenger app;
    InProcessBinaryMessenger::connect(host, app);
    WindowsTextScaleEvents events(&app);
    std::vector<std::optional<double>> heard;
    {
        SCOPED_TRACE("nobody serves the channel");
        auto subscription = events.listen([&](std::optional<double> factor) { heard.push_back(factor); });
        // The answer is there as soon as listen returns, since the messengers deliver directly.
        // The subscription ends with its block, and that ends the listening too.
        EXPECT_EQ(heard, std::vector<std::optional<double>>{std::nullopt});
    }
    {
        SCOPED_TRACE("the host refuses the listen");
        EventChannel(host, kChannel)
            .setStreamHandler({[](const EncodableValue &, EventSink) {
                                   return std::optional<MethodError>(textScaleUnavailableError());
                               },
                               {}});
        heard.clear();
        auto subscription = events.listen([&](std::optional<double> factor) { heard.push_back(factor); });
        // A second listener shares the listening and starts nothing more.
        auto second = events.listen([](std::optional<double>) {});
        EXPECT_EQ(heard, std::vector<std::optional<double>>{std::nullopt});
        // The first block took the generation to 1 on starting and 2 on stopping; this block's
        // first listener made it 3. The second listener adds nothing, even though the host refused
        // the listen.
        EXPECT_EQ(events.listenGeneration(), 3u) << "started, stopped, started";
    }
}

// --- Host and application together, following the desktop's setting --------------

// The real bridge over the desktop's setting, read from a stand-in settings
// portal on the test's session bus, and the application's text scale over
// it; messages between the two go through the event loop, as in the host.
class DesktopTextScaleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves out the test body, but TearDown still runs, so it must cope with
        // pointers that were not set.
        if (!portal.serve())
            GTEST_SKIP() << "no session bus, or a real desktop portal owns the name";
        InProcessBinaryMessenger::connect(host, app);
    }

    void TearDown() override
    {
        // The view model goes first and the loop runs before the bridge is destroyed, so that the
        // cancel, which is queued, still finds the host's side in place.
        viewModel.reset();
        drain();
        bridge.reset();
    }

    // The host's side, once the setting's first read has its answer.
    void startHost()
    {
        // The setting is read asynchronously. Waiting for the state to leave Reading makes sure
        // that the first listen meets a settled answer, whether a factor or Unavailable.
        reading = std::make_shared<DesktopTextScale>();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return reading->state() != DesktopTextScale::State::Reading; }, 5000));
        bridge = CreateTextScaleBridge(host, QCoreApplication::instance(),
                                       [reading = reading] { return reading->makeSource(); });
    }

    std::unique_ptr<WindowsTextScaleViewModel> listeningViewModel()
    {
        auto model = std::make_unique<WindowsTextScaleViewModel>();
        // The theme is set before listening starts, so that it is already there for the first
        // factor.
        model->setTheme(&theme);
        model->listenTo(*container.read(windowsTextScaleEventsProvider));
        return model;
    }

    bool factorBecomes(std::optional<double> expected)
    {
        return QTest::qWaitFor(
            [&] {
                // An invalid QVariant stands for no factor. It may also be what the view model
                // holds before its first answer, so waiting for none proves something only after a
                // usable factor has been seen.
                const QVariant factor = viewModel->factor();
                return expected ? factor.isValid() && factor.toDouble() == *expected : !factor.isValid();
            },
            5000);
    }

    // Each message becomes a task in the application's event queue, so nothing sent through these
    // messengers has arrived when the sending call returns.
    static InProcessBinaryMessenger::Dispatcher queued()
    {
        return [](InProcessBinaryMessenger::Task task) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        };
    }

    test::FakeSettingsPortal portal;
    InProcessBinaryMessenger host{queued()};
    InProcessBinaryMessenger app{queued()};
    std::shared_ptr<DesktopTextScale> reading;
    std::shared_ptr<TextScaleBridge> bridge;
    ProviderContainer container{{provideHostMessenger(app)}};
    Theme theme{nullptr};
    std::unique_ptr<WindowsTextScaleViewModel> viewModel;
};

TEST_F(DesktopTextScaleEndToEnd, TheThemeFollowsTheDesktopWithinTheUsableRange)
{
    // Put in place before the host starts, because without the key the setting's state becomes
    // Unavailable and listening is refused.
    portal.values[{kInterface, kTextScalingFactor}] = 1.0;
    startHost();
    viewModel = listeningViewModel();
    ASSERT_TRUE(factorBecomes(1.0));

    struct Step {
        QVariant setting;
        std::optional<double> factor;
    };
    // Usable and unusable values alternate, so each wait has to see a real change. Two unusable
    // values in a row would let the second wait succeed on the state left by the first.
    const Step steps[] = {
        {2.25, 2.25},     {0.99, std::nullopt},
        {1.5, 1.5},       {2.26, std::nullopt},
        {1.25, 1.25},     {kInf, std::nullopt},
        {1.75, 1.75},     {kNaN, std::nullopt},
        {qint32(2), 2.0}, {QStringLiteral("2"), std::nullopt},
        {1.0, 1.0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.setting.toString().toStdString());
        portal.change(kInterface, kTextScalingFactor, step.setting);
        ASSERT_TRUE(factorBecomes(step.factor));
        // Without a factor the theme is expected at its own sizes, not at those of the last usable
        // factor.
        const double applied = step.factor.value_or(1.0);
        // Font sizes are rounded to whole pixels and line heights are not. At 2.25, body text is
        // 31.5 and becomes 32, the title is 49.5 and becomes 50, and the line height is 45.
        EXPECT_EQ(theme.bodyMedium().pixelSize(), qRound(14 * applied));
        EXPECT_EQ(theme.titleLargeEmphasized().pixelSize(), qRound(22 * applied));
        EXPECT_DOUBLE_EQ(theme.lineHeight(QStringLiteral("bodyMedium")), 20 * applied);
    }
}

TEST_F(DesktopTextScaleEndToEnd, TheSameFactorAgainChangesNothing)
{
    portal.values[{kInterface, kTextScalingFactor}] = 1.0;
    startHost();
    viewModel = listeningViewModel();
    ASSERT_TRUE(factorBecomes(1.0));
    // The spies start after the first factor has arrived, so the step from nothing to 1.0 is not
    // counted.
    QSignalSpy factorChanges(viewModel.get(), &WindowsTextScaleViewModel::factorChanged);
    QSignalSpy themeChanges(&theme, &Theme::themeChanged);

    for (int repeat = 0; repeat < 3; ++repeat)
        portal.change(kInterface, kTextScalingFactor, 1.5);
    ASSERT_TRUE(factorBecomes(1.5));
    // The wait above ends with the first 1.5. The round trip and the drain give the other repeats
    // time to arrive, so that an extra signal would show in the counts.
    ASSERT_TRUE(portal.roundTrip());
    drain();
    portal.change(kInterface, kTextScalingFactor, 1.5);
    ASSERT_TRUE(portal.roundTrip());
    drain();
    EXPECT_EQ(factorChanges.count(), 1);
    EXPECT_EQ(themeChanges.count(), 1);
}

TEST_F(DesktopTextScaleEndToEnd, LeavingRestoresTheThemeAndAnotherListenReadsTheSettingAfresh)
{
    portal.values[{kInterface, kTextScalingFactor}] = 1.5;
    startHost();
    viewModel = listeningViewModel();
    ASSERT_TRUE(factorBecomes(1.5));
    // 14 pixels times 1.5.
    EXPECT_EQ(theme.bodyMedium().pixelSize(), 21);

    const auto events = container.read(windowsTextScaleEventsProvider);
    const quint64 generation = events->listenGeneration();
    // Destroying the view model gives up the only listener, which raises the generation and puts
    // the theme back at once; the host learns of it later, through the queue.
    viewModel.reset();
    EXPECT_EQ(events->listenGeneration(), generation + 1);
    EXPECT_EQ(theme.bodyMedium().pixelSize(), 14) << "the theme's own sizes are back";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge->dispatch()->listening; }, 5000))
        << "the host was told to cancel";

    // Changed while nobody listens: the host does not follow it...
    portal.change(kInterface, kTextScalingFactor, 2.0);
    ASSERT_TRUE(portal.roundTrip());
    drain();
    // With no listening the change posts nothing, so no old message is left for the next listening
    // to meet.
    EXPECT_FALSE(bridge->dispatch()->pending);
    // ...and the next listening starts from the setting as it is now.
    viewModel = listeningViewModel();
    ASSERT_TRUE(factorBecomes(2.0));
    EXPECT_EQ(theme.bodyMedium().pixelSize(), 28);
}

TEST_F(DesktopTextScaleEndToEnd, WithoutTheSettingTheHostRefusesAndTheThemeKeepsItsSizes)
{
    startHost(); // the portal has no such key
    ASSERT_EQ(reading->state(), DesktopTextScale::State::Unavailable);
    std::vector<std::optional<double>> heard;
    auto subscription =
        container.read(windowsTextScaleEventsProvider)->listen([&](std::optional<double> factor) {
            heard.push_back(factor);
        });
    // The refusal travels through the event loop, so the empty factor comes some time after listen
    // has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 5000));
    EXPECT_EQ(heard, std::vector<std::optional<double>>{std::nullopt});
    EXPECT_FALSE(bridge->dispatch()->listening);
}

// --- A screen under the wrapper ---------------------------------------------------

// The wrapper as the root window places it, around a page of the shared
// controls, fed by the real bridge; pictures at factor 2 and at the theme's
// own sizes are kept (NP_SCREENSHOT_DIR) to be looked at.
TEST(WindowsTextScaleScreen, EveryTextOfThePageGrowsWithTheFactorAndShrinksBackWithNone)
{
    test::ManualSystemAppearance appearance;
    Theme *theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
    InProcessBinaryMessenger host;
    InProcessBinaryMessenger app;
    InProcessBinaryMessenger::connect(host, app);
    QObject window;
    auto setting = std::make_shared<ScriptedSetting>();
    // Set before the page exists, so the first event already carries 2.0 and no change has to be
    // raised.
    setting->factor = 2.0;
    auto bridge =
        CreateTextScaleBridge(host, &window, [setting] { return std::make_unique<ScriptedSource>(setting); });
    ProviderContainer container({provideHostMessenger(app)});

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Set before the component is created, so that the container is there when the wrapper in the
    // page needs the application's messenger.
    setQmlProviderContainer(engine, &container);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import NolderParvex.Shell
        import NolderParvex.Ui
        Window {
            id: window
            width: 480; height: 520
            WindowsTextScale {
                anchors.fill: parent
                HomeErrorPage { anchors.fill: parent }
            }
            Component.onCompleted: Theme.applyMaterialStyle(window)
        })",
                      QUrl(QStringLiteral("qrc:/np_test/TextScaleScreen.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto *quickWindow = qobject_cast<QQuickWindow *>(root.get());
    quickWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(quickWindow));
    auto *title = root->findChild<QQuickItem *>(QStringLiteral("errorTitle"));
    ASSERT_NE(title, nullptr);
    // Reads the font afresh at each call, as the waits below need the size at that moment.
    const auto titleSize = [&] { return title->property("font").value<QFont>().pixelSize(); };

    ASSERT_TRUE(QTest::qWaitFor([&] { return titleSize() == 44; }, 5000)) << "22 pixels, twice";
    drain();
    test::keepInFourThemes(appearance, QStringLiteral("text-scale-2.0"),
                           [&] { return quickWindow->grabWindow(); });

    // Goes from a usable factor to none, which must bring the title from 44 back to 22 pixels
    // rather than leave it enlarged.
    setting->factor = 0.5; // outside the range: none
    setting->notify();
    ASSERT_TRUE(QTest::qWaitFor([&] { return titleSize() == 22; }, 5000));
    test::keepScreenshot(quickWindow->grabWindow(), QStringLiteral("text-scale-none-light"));

    // The page is destroyed while the engine still has its container; only then is the container
    // detached, before it goes out of scope itself.
    root.reset();
    setQmlProviderContainer(engine, nullptr);
    // The theme outlives the page, so a scale left behind here would carry over to whatever uses
    // it next.
    EXPECT_EQ(theme->textScale(), 1.0);
}

} // namespace
} // namespace np
