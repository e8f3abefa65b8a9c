// "My Transient Notes" offscreen in the four themes, signed in as a clinician
// against the account and transient contracts on loopback, on a real
// navigator with time on the manual clock: the countdown and date texts, the
// unavailable view, each state of the list, opening the editor online and
// offline, the keyboard, and the way back.

#include "app/account/feature_flags_notifier.h"
#include "app/account/feature_switch_notifier.h"
#include "app/identity/account_persona.h"
#include "app/net/connectivity_status_provider.h"
#include "app/transient/transient_note_countdown.h"
#include "app/transient/transient_note_list.h"
#include "app/transient/transient_note_list_view_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "foundation/iso_instant.h"
#include "tests/account/account_fixture.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/transient_contract.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

// Checks the two text helpers with plain tables, then runs the real QML list page against a
// loopback backend. The fixture replaces the connectivity answer, signs in, switches the mode on
// and builds engine, navigator and window in that order. A test sets the contract's sessions,
// opens the page, waits until it is no longer loading, and then reads items by object name.
// Network replies, timers and bindings take effect only while events run, so steps settle before
// anything is checked. Teardown undoes the setup while the objects that pages depend on still
// exist.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_TransientPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Compared for exact equality when requests are counted and used again to place the fault, so it
// must stay the path the app really asks for.
const QString kListPath = QStringLiteral("/api/v2/transient-notes");

// --- Texts ------------------------------------------------------------------------------

struct CountdownCase {
    const char *name;
    // Offset from the test's fixed now, negative for the past. Zero is a real deadline that has
    // just been reached, which is why a missing one needs the optional.
    std::optional<qint64> leftMs; // none: no deadline
    const char *text;
    bool expired;
    bool warning;
};

TEST(TransientNoteCountdownTest, WholeUnitsWithoutLeadingZerosAndTheirStyles)
{
    const QDateTime now(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    // Fractions are dropped, not rounded: 11h 59m 59s is 43,199,000 ms, and with 500 ms more it
    // still reads 59s. The warning starts strictly below 30 minutes, so 1,800,000 ms is plain and
    // 1,799,999 ms warns. At zero the warning gives way to expired, so the two flags are never
    // both set in a row.
    const CountdownCase table[] = {
        {"no deadline", std::nullopt, "unknown", false, false},
        {"just under twelve hours", (11 * 3600 + 59 * 60 + 59) * 1000LL + 500, "11h 59m 59s", false, false},
        {"whole hours keep zero minutes", 3600 * 1000LL, "1h 0m 0s", false, false},
        {"half an hour is not yet close", 30 * 60 * 1000LL, "30m 0s", false, false},
        {"just under half an hour", 30 * 60 * 1000LL - 1, "29m 59s", false, true},
        {"minutes and seconds", (29 * 60 + 5) * 1000LL, "29m 5s", false, true},
        {"seconds alone", 42 * 1000LL, "42s", false, true},
        {"under a second", 500, "0s", false, true},
        {"at the deadline", 0, "expired", true, false},
        {"past the deadline", -1000, "expired", true, false},
    };
    for (const CountdownCase &row : table) {
        SCOPED_TRACE(row.name);
        // One arm has to name the optional type, because a bare QDateTime and nullopt have no
        // common type for the conditional.
        const std::optional<QDateTime> expiresAt =
            row.leftMs ? std::optional<QDateTime>(now.addMSecs(*row.leftMs)) : std::nullopt;
        // Text and both flags are compared in one go. The braces fill them by position, and
        // swapping the two bools would still compile.
        EXPECT_EQ(transientCountdownPresentation(expiresAt, now),
                  (TransientCountdownPresentation{QString::fromLatin1(row.text), row.expired, row.warning}));
    }
}

// Sets the process time zone for one test and puts the old one back.
class ScopedTimeZone {
public:
    // Whether TZ existed is kept apart from its value, because qgetenv returns an empty array both
    // for an unset and for an empty variable. Both are saved before the body overwrites the
    // variable.
    explicit ScopedTimeZone(const char *zone)
        : m_hadZone(qEnvironmentVariableIsSet("TZ"))
        , m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library caches the zone, so it has to reread TZ after each change.
        tzset();
    }
    ~ScopedTimeZone()
    {
        // A variable that was not set must be removed again, since an empty TZ does not mean the
        // system's default zone.
        if (m_hadZone)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    // A copy would restore the zone a second time, at the end of its own life.
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool m_hadZone;
    QByteArray m_previous;
};

struct DateCase {
    const char *name;
    const char *utc; // none: no time
    const char *shown;
};

TEST(TransientNoteDateTest, LocalTimeOnTheTwelveHourClock)
{
    // Five hours behind UTC in January: the day itself changes for some.
    const ScopedTimeZone zone("EST5");
    // The zone names no summer time, so the March rows are five hours behind as well: 02:05Z on
    // the 8th is 21:05 on the 7th, shown as 9:05 PM. Hour 0 and hour 12 both print as 12, and only
    // AM or PM tells them apart.
    const DateCase table[] = {
        {"local midnight on New Year's Day", "2025-01-01T05:00:00Z", "2025-01-01 12:00 AM"},
        {"one minute past local noon", "2025-01-01T17:01:00Z", "2025-01-01 12:01 PM"},
        {"early afternoon", "2025-03-07T18:07:00Z", "2025-03-07 1:07 PM"},
        {"late evening", "2025-03-08T02:05:00Z", "2025-03-07 9:05 PM"},
        {"the last minute of the morning", "2025-03-07T16:59:00Z", "2025-03-07 11:59 AM"},
        {"no creation time", nullptr, "Unknown"},
    };
    for (const DateCase &row : table) {
        SCOPED_TRACE(row.name);
        // The null check comes first so that a row without a time passes no deadline-like value at
        // all, rather than an empty string to parse.
        const std::optional<QDateTime> at =
            row.utc ? tryParseLenientDateTime(QString::fromLatin1(row.utc)) : std::nullopt;
        EXPECT_EQ(transientNoteDateTimeText(at), QString::fromLatin1(row.shown));
    }
}

// --- The screen -----------------------------------------------------------------------

class TransientNoteListScreenTest : public AccountFixture {
protected:
    // The system's network as the test sets it: online unless told.
    class SetConnectivity : public ConnectivityStatus {
    public:
        // Answers with whatever the list holds at the moment of the call, so a test can go offline
        // halfway through.
        QList<ConnectivityResult> check() override { return results; }
        QList<ConnectivityResult> results{ConnectivityResult::other};
    };

    std::vector<ProviderOverride> overrides() override
    {
        // Hands out the fixture's own object instead of a new one; that shared instance is how a
        // later change to its results reaches the app.
        std::vector<ProviderOverride> replaced{connectivityStatusProvider.overrideWith(
            [this](Ref &) -> std::shared_ptr<ConnectivityStatus> { return connectivity; })};
        // Read when the overrides are collected, so a derived fixture has to clear the flag before
        // the base setup runs. While it is true, nothing is replaced and the provider's own answer
        // stands.
        if (!platformSupported)
            replaced.push_back(
                transientNotePlatformSupportedProvider.overrideWith([](Ref &) { return false; }));
        return replaced;
    }

    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        AccountFixture::SetUp();
        transient = installTransientContract(backend);
        // Starts with no notes, so a test that sets none sees the empty view.
        transient->setSessions(Json::array());
        signIn(QStringLiteral("clin-1"), clinician());
        setModeEnabled(true);

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine gets the container before the navigator is given its first page, so that
        // pages can reach the providers from the start.
        setQmlProviderContainer(engine, &container());
        navigator = std::make_unique<AppNavigator>(&engine, routes());
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        // Stores a raw pointer outside the fixture; teardown clears it before the navigator is
        // destroyed.
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        host = std::make_unique<QQuickItem>();
        // This sets only the visual parent, so the unique_ptr remains the owner of the host.
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
        theme->applyMaterialStyle(window.get(), &engine);
        window->resize(800, 900);
        host->setSize(window->size());
        window->show();
        // The text also changes to empty when a message goes away. Skipping that keeps the log to
        // messages that were shown. The navigator is the context object, so the connection ends
        // with it.
        QObject::connect(navigator.get(), &AppNavigator::snackBarChanged, navigator.get(), [this] {
            if (!navigator->snackBarText().isEmpty())
                snackBars << navigator->snackBarText();
        });
    }

    void TearDown() override
    {
        settle();
        // Closes the pages one by one while the container and the engine still serve them.
        while (navigator->canPop())
            navigator->pop();
        settle();
        // Objects given to deleteLater are destroyed here, because processEvents leaves such
        // events pending. Without this, pages could outlive the navigator and the container below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        navigator->setDialogHost(nullptr);
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        host.reset();
        window.reset();
        setQmlProviderContainer(engine, nullptr);
        AccountFixture::TearDown();
        // The appearance is a member of this fixture and dies right after teardown, so the theme
        // must let go of it.
        theme->setSystemAppearance(nullptr);
    }

    static AccountPersonaState clinician()
    {
        AccountPersonaState state = personaState(AccountPersona::hcp);
        state.personaVersion = 1;
        return state;
    }

    // Only the list has a page URL. The editor and the home are bare names, enough to check where
    // the navigator went without loading those screens.
    std::vector<RouteDefinition> routes()
    {
        RouteDefinition list;
        list.name = QString(route::transientNotes);
        list.pageName = QStringLiteral("TransientNoteListScreen");
        list.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Transient/TransientNoteListScreen.qml"));
        RouteDefinition editor;
        editor.name = QString(route::transientNoteEditor);
        editor.pageName = QStringLiteral("TransientNoteScreen");
        // Works as a probe: each opening of the editor adds one entry, so the list's size tells
        // how often it was opened and its maps with what.
        editor.arguments = [this](const QVariant &arguments) {
            editorArguments << arguments.toMap();
            return QVariantMap();
        };
        RouteDefinition home;
        home.name = QString(route::hcpHome);
        home.pageName = QStringLiteral("HCPDashboardScreen");
        return {list, editor, home};
    }

    // Changes the flag at the server, then drops the cached flags so they are fetched anew. The
    // fetch is asynchronous, hence the wait for the provider to report the new value before pages
    // get time to react.
    void setModeEnabled(bool on)
    {
        contract->setFeatureFlags({{"transient_note_mode_enabled", on}});
        container().invalidate(featureFlagsProvider);
        const auto enabled = watched(transientNoteModeEnabledProvider);
        ASSERT_TRUE(spinUntil([&] { return enabled->state() == on; }));
        settle();
    }

    // The server's clock, two minutes ahead of the device's.
    QDateTime serverNow() const { return clock.now().addSecs(120); }

    // Both instants come from the server's clock, so their difference is exactly the time given.
    // With the device at 08:00:00, a 42 s note carries serverNow 08:02:00 and expiresAt 08:02:42;
    // the screen must say 42s, not 2m 42s. The stamps are made when the note is built, so build it
    // just before use if the clock has moved.
    Json note(const char *id, std::chrono::milliseconds expiresIn, const char *noteTemplate = "soap") const
    {
        return {{"id", id},
                {"status", "draft"},
                {"noteTemplate", noteTemplate},
                {"serverNow", formatInstant(serverNow()).toStdString()},
                {"createdAt", "2025-01-01T00:00:00Z"},
                {"expiresAt", formatInstant(serverNow().addMSecs(expiresIn.count())).toStdString()}};
    }
    // A note whose deletion was put off (a conversion's grace period): it
    // stays listed past the deadline its countdown runs to.
    Json graced(const char *id, std::chrono::milliseconds expiresIn,
                std::chrono::milliseconds effectiveIn) const
    {
        Json item = note(id, expiresIn);
        item["effectiveExpiresAt"] = formatInstant(serverNow().addMSecs(effectiveIn.count())).toStdString();
        return item;
    }

    // With alone set, the routes below are removed too, leaving nothing to pop back to. A failed
    // assertion in here returns from this helper only, not from the test.
    void openList(bool alone = false)
    {
        if (alone)
            pushed =
                navigator->pushNamedAndRemoveUntil(QString(route::transientNotes), AppNavigator::removeAll());
        else
            pushed = navigator->pushNamed(QString(route::transientNotes));
        settle();
        // The page just pushed is the last one. The pointer is borrowed from the navigator and is
        // valid only while that page is open.
        screen = navigator->pageItems().last();
        ASSERT_EQ(screen->objectName(), QStringLiteral("TransientNoteListScreen"));
        // Placing the page in the window gives it a size, rendering and keyboard focus.
        screen->setParentItem(host.get());
        screen->setSize(window->size());
        settle();
    }

    // Until the list shows something other than loading.
    void settleList()
    {
        // Needs an open page with the mode on, as the view model is looked up inside it. It
        // returns at once if the view is not loading at the time of the call.
        EXPECT_TRUE(spinUntil([&] { return viewModel()->view() != u"loading"; }));
        settle();
    }

    TransientNoteListViewModel *viewModel() const
    {
        return qobject_cast<TransientNoteListViewModel *>(find(QStringLiteral("transientNoteListViewModel")));
    }
    QObject *find(const QString &name) const { return findNamed(screen, name); }
    // An item counts as shown only if its ancestors are visible too. One that does not exist
    // counts as not shown, so a false result covers both cases.
    bool shown(const QString &name) const
    {
        const auto *item = qobject_cast<QQuickItem *>(find(name));
        return item != nullptr && item->isVisible();
    }
    QString text(const QString &name) const
    {
        QObject *found = find(name);
        // The marker can't equal an expected text, and it puts the absent name into the failure
        // message.
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    void press(const QString &name)
    {
        QObject *control = find(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        // Two kinds of control are pressed here: those with an activated() signal and ordinary
        // buttons with clicked. Raising the signal directly runs the handlers without a mouse
        // event, so layout and scrolling do not matter.
        const bool iconButton = control->metaObject()->indexOfSignal("activated()") >= 0;
        ASSERT_TRUE(QMetaObject::invokeMethod(control, iconButton ? "activated" : "clicked"));
        settle();
    }
    // The views that show now, of the four the list area has.
    QStringList views() const
    {
        // Returning every visible name lets a comparison with a single one also catch two views
        // showing at once.
        QStringList names;
        for (const char *name :
             {"transientNotesLoading", "transientNotesError", "transientNotesEmpty", "transientNotesList"}) {
            if (shown(QString::fromLatin1(name)))
                names << QString::fromLatin1(name);
        }
        return names;
    }
    // Counts from the start of the test, so later checks take the number before an action and
    // compare. Requests for paths below the list's are not included.
    int listRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == "GET" && request.path == kListPath ? 1 : 0;
        return count;
    }
    void advance(std::chrono::milliseconds duration)
    {
        // Pending work runs first so that timers it starts are on the clock before the jump; the
        // second settle lets the fired timers reach the page.
        settle();
        clock.advance(duration);
        settle();
    }
    QImage draw()
    {
        // The first grab is thrown away. It forces one round of layout and rendering, and events
        // that follow from it are handled before the picture that is returned.
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    bool platformSupported = true;
    // Created with the fixture, so it exists before any setup asks for the overrides.
    std::shared_ptr<SetConnectivity> connectivity = std::make_shared<SetConnectivity>();
    std::shared_ptr<TransientContract> transient;
    // Declared before the navigator, window and host, so it is destroyed after them even if
    // teardown did not run to its end.
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    // Holds on to the task of the latest push, which belongs to the page's whole stay on the
    // navigator.
    std::optional<QCoro::Task<QVariant>> pushed;
    QQuickItem *screen = nullptr;
    QList<QVariantMap> editorArguments;
    QStringList snackBars;
};

TEST_F(TransientNoteListScreenTest, SwitchedOffItSaysSoAndAsksNothing)
{
    // Setup has switched the mode on, so this is a real change and not the starting state.
    setModeEnabled(false);
    openList();
    EXPECT_TRUE(shown(QStringLiteral("transientNotesUnavailable")));
    EXPECT_EQ(text(QStringLiteral("transientNotesUnavailableText")),
              QStringLiteral("Transient Note Mode is currently disabled."));
    EXPECT_FALSE(shown(QStringLiteral("transientNotesRefresh")));
    EXPECT_FALSE(shown(QStringLiteral("transientNotesNew")));
    EXPECT_EQ(text(QStringLiteral("transientNotesTitle")), QStringLiteral("My Transient Notes"));
    keepInFourThemes(appearance, QStringLiteral("transient-list-unavailable"), [this] { return draw(); });
    // Checked after the page has been opened and drawn in all four themes, so neither of these may
    // cause a read.
    EXPECT_EQ(listRequests(), 0);

    // Switched on while the screen is open: the list appears and is read.
    setModeEnabled(true);
    settleList();
    EXPECT_FALSE(shown(QStringLiteral("transientNotesUnavailable")));
    EXPECT_EQ(views(), QStringList{"transientNotesEmpty"});
    EXPECT_EQ(listRequests(), 1);
}

// A platform that cannot run transient notes says so, whatever the flag.
class UnsupportedPlatform : public TransientNoteListScreenTest {
protected:
    void SetUp() override
    {
        // Must come before the base setup, which collects the overrides. The mode flag is still
        // switched on there, so the text expected below shows that the platform check wins over
        // it.
        platformSupported = false;
        TransientNoteListScreenTest::SetUp();
    }
};

TEST_F(UnsupportedPlatform, SaysWhereTransientNotesRun)
{
    openList();
    EXPECT_EQ(text(QStringLiteral("transientNotesUnavailableText")),
              QStringLiteral("Transient Note Mode is currently available only in the Windows app."));
    EXPECT_FALSE(shown(QStringLiteral("transientNotesRefresh")));
    EXPECT_EQ(listRequests(), 0);
}

TEST_F(TransientNoteListScreenTest, EachViewOfTheListInTurn)
{
    // Placed before opening, so the very first read hangs and the loading view stays up long
    // enough to be checked.
    backend.injectFault("GET", kListPath, ContractFault::hold());
    openList();
    EXPECT_EQ(views(), QStringList{"transientNotesLoading"});
    EXPECT_TRUE(
        text(QStringLiteral("transientNotesWarningText")).startsWith(u"Transient notes are temporary"));
    EXPECT_EQ(text(QStringLiteral("transientNotesNew")), QStringLiteral("New Transient Note"));

    // A failure shows the safe sentence only, never the server's words.
    ASSERT_TRUE(backend.waitForHeld(1));
    // The fault goes before the reply is released; otherwise the retry further down would be held
    // as well.
    backend.clearFaults();
    backend.releaseHeld(ContractReply::json(
        503, {{"success", false},
              {"error", {{"code", "UPSTREAM"}, {"message", "pg pool exhausted at object.query"}}}}));
    settleList();
    EXPECT_EQ(views(), QStringList{"transientNotesError"});
    EXPECT_EQ(
        text(QStringLiteral("transientNotesErrorText")),
        QStringLiteral("Failed to load transient notes: The service is temporarily unavailable. Please try "
                       "again later."));
    keepInFourThemes(appearance, QStringLiteral("transient-list-error"), [this] { return draw(); });

    press(QStringLiteral("transientNotesRetry"));
    settleList();
    EXPECT_EQ(views(), QStringList{"transientNotesEmpty"});
    EXPECT_EQ(text(QStringLiteral("transientNotesEmptyTitle")), QStringLiteral("No active transient notes"));
    EXPECT_EQ(text(QStringLiteral("transientNotesEmptyText")),
              QStringLiteral("Create a temporary note that auto-expires within 12 hours."));
    keepInFourThemes(appearance, QStringLiteral("transient-list-empty"), [this] { return draw(); });

    transient->setSessions(Json::array({note("a", 11h + 59min + 59s + 500ms), note("b", 42s, "consult")}));
    // The failed read and the retry are already counted, so only the difference shows that
    // refreshing reads once.
    const int requests = listRequests();
    press(QStringLiteral("transientNotesRefresh"));
    settleList();
    EXPECT_EQ(listRequests(), requests + 1);
    EXPECT_EQ(views(), QStringList{"transientNotesList"});
    EXPECT_EQ(text(QStringLiteral("transientNote-0Title")), QStringLiteral("Progress Note"));
    EXPECT_EQ(text(QStringLiteral("transientNote-1Title")), QStringLiteral("Consultation Note"));
    keepInFourThemes(appearance, QStringLiteral("transient-list-notes"), [this] { return draw(); });
}

TEST_F(TransientNoteListScreenTest, CountdownsMoveTogetherOnOneTickerAndChangeStyleNearTheEnd)
{
    const ScopedTimeZone zone("UTC0");
    // One note far from its end, one already inside the warning range, and one that expires after
    // two ticks but has an hour left before its effective deadline.
    transient->setSessions(Json::array(
        {note("long", 11h + 59min + 59s + 500ms), note("warn", 29min + 5s), graced("short", 2s, 1h)}));
    openList();
    settleList();
    EXPECT_EQ(text(QStringLiteral("transientNote-0Expires")), QStringLiteral("Expires in 11h 59m 59s"));
    EXPECT_EQ(text(QStringLiteral("transientNote-1Expires")), QStringLiteral("Expires in 29m 5s"));
    EXPECT_EQ(text(QStringLiteral("transientNote-2Expires")), QStringLiteral("Expires in 2s"));
    EXPECT_EQ(text(QStringLiteral("transientNote-0Created")), QStringLiteral("Created 2025-01-01 12:00 AM"));

    const auto ticker = container().read(secondTickerProvider);
    // Three rows are counting down, yet the ticker has a single subscriber.
    EXPECT_EQ(ticker->subscriberCount(), 1u);
    advance(1s);
    // The spare half second is still there: 11h 59m 59.5s less one second is 58.5, shown as 58s.
    EXPECT_EQ(text(QStringLiteral("transientNote-0Expires")), QStringLiteral("Expires in 11h 59m 58s"));
    EXPECT_EQ(text(QStringLiteral("transientNote-1Expires")), QStringLiteral("Expires in 29m 4s"));
    EXPECT_EQ(text(QStringLiteral("transientNote-2Expires")), QStringLiteral("Expires in 1s"));

    // The warning and the expired lines in their colours, readable on the
    // card in every theme.
    const auto styleOf = [&](const char *name) {
        QObject *label = find(QString::fromLatin1(name));
        return std::make_pair(label->property("color").value<QColor>(),
                              int(label->property("font").value<QFont>().weight()));
    };
    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        settle();
        const auto [warningColor, warningWeight] = styleOf("transientNote-1Expires");
        EXPECT_EQ(warningColor, theme->cautionForeground());
        EXPECT_EQ(warningWeight, int(QFont::DemiBold));
        EXPECT_GE(contrastRatio(warningColor, theme->cardColor()), kMinimumTextContrast);
        // No note has expired yet, so the error colour is measured from the theme itself.
        EXPECT_GE(contrastRatio(theme->error(), theme->cardColor()), kMinimumTextContrast);
        EXPECT_NE(styleOf("transientNote-0Expires").first, warningColor);
    }
    appearance.set(false, false);

    // At the deadline it counts toward: "expired" in the error colour, while
    // the note stays listed until its later effective deadline.
    advance(1s);
    EXPECT_EQ(viewModel()->notes()->count(), 3);
    EXPECT_EQ(text(QStringLiteral("transientNote-2Expires")), QStringLiteral("Expires in expired"));
    EXPECT_EQ(styleOf("transientNote-2Expires"), std::make_pair(theme->error(), int(QFont::DemiBold)));
    keepInFourThemes(appearance, QStringLiteral("transient-list-countdowns"), [this] { return draw(); });

    // Leaving the screen stops the ticker.
    navigator->pop();
    settle();
    // The popped page is really destroyed here, and with it whatever it still had subscribed to
    // the ticker.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    screen = nullptr;
    EXPECT_FALSE(ticker->isRunning());
}

TEST_F(TransientNoteListScreenTest, OfflineOnlyTheSnackBarOnlineTheEditorThenTheListAgain)
{
    transient->setSessions(Json::array({note("a", 2h), note("b", 3h)}));
    openList();
    settleList();

    connectivity->results = {ConnectivityResult::none};
    press(QStringLiteral("transientNotesNew"));
    const QString offline = QStringLiteral(
        "You are offline. Transient notes cannot be opened or created until connectivity is restored.");
    EXPECT_EQ(snackBars, QStringList{offline});
    EXPECT_TRUE(editorArguments.isEmpty());
    EXPECT_EQ(navigator->currentRouteName(), QString(route::transientNotes));
    // The message lasts four seconds on the manual clock: it is still there at 3999 ms and gone
    // one millisecond later.
    advance(3999ms);
    EXPECT_EQ(navigator->snackBarText(), offline);
    advance(1ms);
    EXPECT_TRUE(navigator->snackBarText().isEmpty());

    // No link at all reads as offline too; any link that reaches something as online.
    connectivity->results = {};
    press(QStringLiteral("transientNote-0Button"));
    EXPECT_EQ(snackBars.size(), 2);
    EXPECT_TRUE(editorArguments.isEmpty());

    // A list that contains none is not offline if another entry is a working link.
    connectivity->results = {ConnectivityResult::none, ConnectivityResult::other};
    const int requests = listRequests();
    press(QStringLiteral("transientNotesNew"));
    ASSERT_EQ(editorArguments.size(), 1);
    // A new note passes the key with a null value, so the key's presence and its value are checked
    // separately.
    EXPECT_TRUE(editorArguments[0].contains(QStringLiteral("sessionId")));
    EXPECT_TRUE(editorArguments[0].value(QStringLiteral("sessionId")).isNull());
    EXPECT_EQ(navigator->currentRouteName(), QString(route::transientNoteEditor));

    // Back from the editor: the list is read again.
    transient->setSessions(Json::array({note("b", 3h)}));
    navigator->pop();
    settleList();
    // Waiting for loading to end is not enough, as the old two notes would satisfy it too; the
    // count proves the new answer has arrived.
    ASSERT_TRUE(spinUntil([&] { return viewModel()->notes()->count() == 1; }));
    EXPECT_EQ(listRequests(), requests + 1);

    // From the keyboard: Tab-reachable rows, arrows between them, Return opens.
    transient->setSessions(Json::array({note("a", 2h), note("b", 3h)}));
    press(QStringLiteral("transientNotesRefresh"));
    ASSERT_TRUE(spinUntil([&] { return viewModel()->notes()->count() == 2; }));
    settle();
    auto *first = qobject_cast<QQuickItem *>(find(QStringLiteral("transientNote-0Button")));
    ASSERT_NE(first, nullptr);
    // Key events reach the focused item through the window, so the window is asked to become
    // active before the row takes focus.
    window->requestActivate();
    first->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Down);
    settle();
    auto *second = qobject_cast<QQuickItem *>(find(QStringLiteral("transientNote-1Button")));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->hasActiveFocus());
    QTest::keyClick(window.get(), Qt::Key_Return);
    settle();
    ASSERT_EQ(editorArguments.size(), 2);
    // The id is that of the second row, so Return acted on the row the arrow key moved to and not
    // on the one focused first.
    EXPECT_EQ(editorArguments[1].value(QStringLiteral("sessionId")).toString(), QStringLiteral("b"));
}

TEST_F(TransientNoteListScreenTest, BackPopsOrWithNothingBelowOpensTheHomeAlone)
{
    openList();
    press(QStringLiteral("transientNotesBack"));
    // Only the home is left, and its route name is empty because it was set by URL and not pushed
    // by name.
    EXPECT_EQ(navigator->routes().size(), 1u);
    EXPECT_EQ(navigator->currentRouteName(), QString());

    openList(true);
    // Confirms that the home was removed as well; otherwise Back would simply pop, as in the first
    // half.
    ASSERT_FALSE(navigator->canPop());
    press(QStringLiteral("transientNotesBack"));
    settle();
    ASSERT_EQ(navigator->routes().size(), 1u);
    EXPECT_EQ(navigator->currentRouteName(), QString(route::hcpHome));
    // The page was replaced by the home, so the borrowed pointer is dropped.
    screen = nullptr;
}

} // namespace
} // namespace np::test
