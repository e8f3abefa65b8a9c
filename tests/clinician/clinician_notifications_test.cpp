/*
 * Checks clinician notifications at three levels: the readers that turn JSON and times into
 * values, the service's requests against the fixture's backend, and the screen as a user drives
 * it. The reader tests are plain functions over tables; the rest run in a fixture built on the
 * clinician home, where a press leads through the view model and the service to the backend and
 * back into card texts. Because that path is asynchronous, tests wait with spinUntil for a visible
 * result before they check anything. The numbers hang together: the backend starts with 80 unread
 * notifications and a page lists 50 of them, so the server's count and the listed count differ on
 * purpose.
 */
#include "tests/clinician/clinician_home_fixture.h"

#include "app/clinician/clinician_notification_service.h"
#include "app/clinician/clinician_notifications_view_model.h"
#include "app/ui/date_formats.h"
#include "tests/support/run_task.h"

#include <QDateTime>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// What one notification reads as, each field's rule at its edge.
TEST(ClinicianNotificationReaders, ReadEachFieldLeniently)
{
    // Only a non-empty readAt makes an item read. Metadata counts only when it is an object, or
    // text that parses to one; a list, broken JSON, blank text or a number all give an empty
    // object instead of an error.
    const struct {
        const char *name;
        Json json;
        QString id;
        bool unread;
        Json metadata;
    } cases[] = {
        {"read", {{"id", "n-1"}, {"readAt", "2026-03-01T09:00:00Z"}}, "n-1", false, Json::object()},
        {"readAt empty is unread", {{"id", "n-2"}, {"readAt", ""}}, "n-2", true, Json::object()},
        {"readAt null is unread", {{"id", "n-3"}, {"readAt", nullptr}}, "n-3", true, Json::object()},
        {"a numeric id in its text form", {{"id", 42}}, "42", true, Json::object()},
        {"no id at all", Json::object(), "", true, Json::object()},
        {"metadata as an object", {{"metadata", {{"noteId", "a"}}}}, "", true, {{"noteId", "a"}}},
        {"metadata as text of an object",
         {{"metadata", " {\"noteId\":\"b\"} "}},
         "",
         true,
         {{"noteId", "b"}}},
        {"metadata as text of a list", {{"metadata", "[1,2]"}}, "", true, Json::object()},
        {"metadata as text that is no JSON", {{"metadata", "{nope"}}, "", true, Json::object()},
        {"metadata blank", {{"metadata", "   "}}, "", true, Json::object()},
        {"metadata a number", {{"metadata", 5}}, "", true, Json::object()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ClinicianNotificationItem item = ClinicianNotificationItem::fromJson(c.json);
        EXPECT_EQ(item.id, c.id);
        EXPECT_EQ(item.isUnread(), c.unread);
        EXPECT_EQ(item.metadata, c.metadata);
    }
}

// A numeric unreadCount from the server wins even when it exceeds the page, as with 80 against 2
// listed items. Without a number, the count comes from the listed items that are unread: unread,
// read, unread gives 2, and the text "7" is not taken as 7.
TEST(ClinicianNotificationReaders, ThePageCountsWhatTheServerSaysOrWhatItLists)
{
    // No readAt is enough to be unread, so an id alone will do here.
    const Json unread = {{"id", "u"}};
    const Json read = {{"id", "r"}, {"readAt", "2026-03-01T09:00:00Z"}};
    const struct {
        const char *name;
        Json body;
        qsizetype items;
        int unreadCount;
    } cases[] = {
        {"a fraction is dropped", {{"items", {unread}}, {"unreadCount", 3.9}}, 1, 3},
        {"the server counts beyond the page", {{"items", {unread, read}}, {"unreadCount", 80}}, 2, 80},
        {"missing: the unread items listed", {{"items", {unread, read, unread}}}, 3, 2},
        {"not a number: the unread items listed", {{"items", {unread}}, {"unreadCount", "7"}}, 1, 1},
        {"elements that are not objects are skipped", {{"items", {unread, 5, "x", nullptr}}}, 1, 1},
        {"no list", Json::object(), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ClinicianNotificationPage page = ClinicianNotificationService::pageFrom(c.body);
        EXPECT_EQ(page.items.size(), c.items);
        EXPECT_EQ(page.unreadCount, c.unreadCount);
    }
}

TEST(ClinicianNotificationReaders, TimesReadInLocalTimeOrUnknown)
{
    // The moment is built in local time and the expected text comes from the same value, so the
    // test holds in whatever time zone it runs.
    const QDateTime local(QDate(2026, 3, 2), QTime(14, 5), Qt::LocalTime);
    const QString expected = DateFormats::pattern(local, QStringLiteral("MMM d, yyyy h:mm a"));
    EXPECT_EQ(ClinicianNotificationsViewModel::formatDate(QStringLiteral("2026-03-02T14:05:00")), expected)
        << "no offset: local time";
    // The same moment written in UTC must be converted back to local time, not shown with its UTC
    // hour.
    EXPECT_EQ(ClinicianNotificationsViewModel::formatDate(local.toUTC().toString(Qt::ISODate)), expected);
    // No value, a null string and text that is not a date all end in the same wording.
    for (const std::optional<QString> &unknown : {std::optional<QString>(), std::optional<QString>(QString()),
                                                  std::optional<QString>(QStringLiteral("yesterday"))})
        EXPECT_EQ(ClinicianNotificationsViewModel::formatDate(unknown), QStringLiteral("Unknown time"));
}

// Adds to the home fixture two ways to the notifications screen: through the home card, with the
// navigator stacking it above the home, or alone in the window. page() and list() belong to the
// first way, since they read the navigator; after showAlone, use the pointer it returns.
class ClinicianNotifications : public ClinicianHome {
public:
    ClinicianNotificationService service() { return *container->read(clinicianNotificationServiceProvider); }

    // Waits for the home card to leave its zero-unread text before pressing it, then for the list
    // to load. EXPECT is used instead of ASSERT because gtest's ASSERT macros cannot return from a
    // function that has a result.
    QQuickItem *openNotifications()
    {
        openHome();
        EXPECT_TRUE(spinUntil(
            [this] { return cardSubtitle("notificationsCard") != QStringLiteral("No unread updates"); }));
        pressAccessibly(findItem(screen, "notificationsCard"));
        // list() is null until the page is on the navigator, so the null check must come before
        // loading().
        EXPECT_TRUE(spinUntil([this] { return list() != nullptr && !list()->loading(); }));
        settle();
        draw();
        return navigator->pageItems().last();
    }
    QQuickItem *page() const { return navigator->pageItems().last(); }
    // Fewer than two pages means only the home is there. The view model is looked up at each call,
    // so a page that was closed and opened again gives its current one.
    ClinicianNotificationsViewModel *list() const
    {
        return navigator->pageItems().size() < 2
                   ? nullptr
                   : navigator->pageItems().last()->findChild<ClinicianNotificationsViewModel *>();
    }
    // The screen on its own in the window, as the navigator's view shows it.
    ClinicianNotificationsViewModel *showAlone(int width = 800, int height = 700)
    {
        // The former screen goes first, so a second call replaces it and the window never holds
        // two.
        delete screen.data();
        settle();
        window.resize(width, height);
        screen = loadIntoWindow(
            engine, window,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/ClinicianNotificationsScreen.qml")), {},
            true);
        // The view model is a descendant of the screen and is destroyed with it, so a returned
        // pointer must not be used after the next showAlone.
        auto *shown = screen->findChild<ClinicianNotificationsViewModel *>();
        EXPECT_TRUE(spinUntil([shown] { return !shown->loading(); }));
        settle();
        draw();
        return shown;
    }
    // Gives an empty string when the card is not found, so it can be polled while the screen
    // changes.
    QString cardSubtitle(const char *card) const
    {
        QQuickItem *found = findItem(screen, card);
        return found ? itemText(found, "cardSubtitle") : QString();
    }
};

TEST_F(ClinicianNotifications, TheServiceSpeaksTheContract)
{
    ClinicianNotificationService notifications = service();
    const ClinicianNotificationPage page = runTask(notifications.fetchNotifications());
    // The page is cut at 50 items while the count covers all 80.
    EXPECT_EQ(page.items.size(), 50);
    EXPECT_EQ(page.unreadCount, 80);
    EXPECT_EQ(runTask(notifications.fetchUnreadCount()), 80);
    EXPECT_TRUE(runTask(notifications.markAsRead(QStringLiteral("cn-1"))));
    EXPECT_FALSE(runTask(notifications.markAsRead(QStringLiteral("cn-1")))) << "already read";
    EXPECT_EQ(runTask(notifications.fetchUnreadCount()), 79);

    // An id is one segment, whatever it holds; one that would walk up the
    // path is never sent.
    const qsizetype before = backend.requests().size();
    // The request count taken before shows that these two ids are refused without asking the
    // backend.
    EXPECT_FALSE(runTask(notifications.markAsRead(QStringLiteral(".."))));
    EXPECT_FALSE(runTask(notifications.markAsRead(QString())));
    EXPECT_EQ(backend.requests().size(), before);
    // Slash and question mark are percent-encoded, so the id can neither add a path segment nor
    // start a query.
    EXPECT_FALSE(runTask(notifications.markAsRead(QStringLiteral("a/b?c"))));
    EXPECT_EQ(backend.requests().last().encodedPath,
              QStringLiteral("/api/v2/clinician/notifications/a%2Fb%3Fc/read"));

    // The result is how many were newly marked: 80 less the one read above.
    EXPECT_EQ(runTask(notifications.markAllRead()), 79);
    EXPECT_EQ(runTask(notifications.fetchUnreadCount()), 0);
}

// 80 unread and 50 listed: one mark reads 50, not 79; the home card asks the
// server again on coming back; "Mark all read" ends at 0.
TEST_F(ClinicianNotifications, ReadCountsClampToTheListAndTheHomeFollows)
{
    openNotifications();
    EXPECT_EQ(cardSubtitle("notificationsCard"), QStringLiteral("80 unread updates"));
    ASSERT_EQ(list()->items().size(), 50);
    EXPECT_EQ(itemText(page(), "notificationsTitle"), QStringLiteral("Clinician notifications (80 unread)"));
    QQuickItem *first = qobject_cast<QQuickItem *>(findNamed(page(), QStringLiteral("notification-0")));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(itemText(first, "cardTitle"), QStringLiteral("Note ready for review 1"));

    // One less than 80 is 79, but after a local mark the count is held to the 50 listed items. It
    // is not a recount either, as that would give 49.
    pressAccessibly(first);
    ASSERT_TRUE(spinUntil([this] { return list()->unreadCount() == 50; }));
    EXPECT_FALSE(list()->notifications().front().isUnread());
    EXPECT_EQ(itemText(page(), "notificationsTitle"), QStringLiteral("Clinician notifications (50 unread)"));
    const int beforeSecondTap = int(backend.requests().size());
    // The card is looked up again so that the test does not depend on the old item outliving the
    // change.
    pressAccessibly(qobject_cast<QQuickItem *>(findNamed(page(), QStringLiteral("notification-0"))));
    settle();
    EXPECT_EQ(int(backend.requests().size()), beforeSecondTap) << "a read item is not marked again";

    // The home shows the server's 79, not the clamped 50 the list had.
    pressAccessibly(findItem(page(), "notificationsBackButton"));
    ASSERT_TRUE(spinUntil(
        [this] { return cardSubtitle("notificationsCard") == QStringLiteral("79 unread updates"); }));

    pressAccessibly(findItem(screen, "notificationsCard"));
    ASSERT_TRUE(spinUntil([this] { return list() != nullptr && !list()->loading(); }));
    settle();
    QQuickItem *markAll = findItem(page(), "markAllReadButton");
    ASSERT_NE(markAll, nullptr);
    // Every listed one read, and still "Mark all read": unread ones lie beyond.
    Json items = notifications->items();
    // The item marked earlier is among these first 50, so 80 - 50 = 30 stay unread beyond the
    // page.
    for (std::size_t i = 0; i < 50; ++i)
        items[i]["readAt"] = "2026-03-01T09:00:00Z";
    notifications->setItems(items);
    // setItems changes only the backend's data; the screen learns of it by loading again.
    list()->reload();
    ASSERT_TRUE(spinUntil([this] { return !list()->loading(); }));
    EXPECT_EQ(list()->unreadCount(), 30);
    // The button follows the unread count and not the listed items, which are all read by now.
    EXPECT_TRUE(markAll->isEnabled());
    pressAccessibly(markAll);
    ASSERT_TRUE(spinUntil([this] { return list()->unreadCount() == 0; }));
    EXPECT_FALSE(markAll->isEnabled());
    EXPECT_EQ(notifications->unreadCount(), 0);
    navigator->pop();
    ASSERT_TRUE(spinUntil(
        [this] { return cardSubtitle("notificationsCard") == QStringLiteral("No unread updates"); }));
}

TEST_F(ClinicianNotifications, FailuresShowTheirCardOrSnackBarAndKeepTheList)
{
    openNotifications();
    // The fault goes in after the first load, so there is a list to keep when the reload fails.
    backend.injectFault("GET", QStringLiteral("/api/v2/clinician/notifications"), ContractFault::status(500));
    list()->reload();
    ASSERT_TRUE(spinUntil([this] { return !list()->loading(); }));
    settle();
    QQuickItem *error = findItem(page(), "notificationsErrorCard");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(itemText(page(), "notificationsErrorTitle"), QStringLiteral("Unable to load notifications"));
    EXPECT_FALSE(list()->errorText().isEmpty());
    EXPECT_EQ(list()->items().size(), 50) << "the last list stays below the failure";

    backend.injectFault("POST", QStringLiteral("/api/v2/clinician/notifications/mark-all-read"),
                        ContractFault::status(500));
    pressAccessibly(findItem(page(), "markAllReadButton"));
    // A failed action is reported in the snack bar, whereas a failed load has its card on the
    // page.
    ASSERT_TRUE(spinUntil([this] { return !navigator->snackBarText().isEmpty(); }));
    EXPECT_TRUE(navigator->snackBarIsError());
    EXPECT_EQ(list()->unreadCount(), 80) << "nothing changes";

    // The faults must go before the retry, or the list request would fail again.
    backend.clearFaults();
    pressAccessibly(findItem(page(), "notificationsRetryButton"));
    // Both conditions are needed: just after the press loading may still be false, with the old
    // error still set.
    ASSERT_TRUE(spinUntil([this] { return !list()->loading() && list()->errorText().isEmpty(); }));

    notifications->setItems(Json::array());
    list()->reload();
    ASSERT_TRUE(spinUntil([this] { return !list()->loading(); }));
    settle();
    EXPECT_TRUE(findItem(page(), "notificationsEmptyCard")->isVisible());
    EXPECT_EQ(itemText(page(), "notificationsEmptyText"), QStringLiteral("No notifications yet."));
}

TEST_F(ClinicianNotifications, ReadsInEveryThemeWideAndNarrow)
{
    // One card for each case: 0 is unread, 1 is read, 2 has an empty readAt and 3 has no creation
    // time. All but card 1 are unread, hence the count of 3.
    Json items = NotificationsContract::demoItems(4);
    items[1]["readAt"] = "2026-03-01T09:00:00Z";
    items[2]["readAt"] = "";
    items[3].erase("createdAt");
    // Set before the screen is created, because it loads its list on its own when shown.
    notifications->setItems(items);
    ClinicianNotificationsViewModel *shown = showAlone();
    ASSERT_EQ(shown->items().size(), 4);
    EXPECT_EQ(shown->unreadCount(), 3) << "an empty readAt is unread";
    const auto card = [this](int index) {
        return qobject_cast<QQuickItem *>(findNamed(screen, QStringLiteral("notification-%1").arg(index)));
    };
    EXPECT_TRUE(shown->notifications().at(2).isUnread());
    EXPECT_EQ(itemText(card(2), "cardTrailingIcon"), QString()) << "an icon, no text";
    EXPECT_TRUE(itemText(card(3), "cardSubtitle").endsWith(QStringLiteral("Unknown time")));
    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        draw();
        // An unread and a read card, so both looks are measured against their own background in
        // each theme.
        for (int index : {0, 1}) {
            QQuickItem *shownCard = card(index);
            const QColor background = shownCard->property("cardColor").value<QColor>();
            for (const char *part : {"cardTitle", "cardSubtitle"}) {
                const QColor text = findItem(shownCard, part)->property("color").value<QColor>();
                EXPECT_GE(contrastRatio(text, background), kMinimumTextContrast) << part << index;
            }
        }
    }
    // The loop leaves the last variant set, so the appearance goes back to its plain state first.
    appearance.set(false, false);
    keepInFourThemes(QStringLiteral("clinician-notifications"));
    showAlone(380, 760);
    keepInFourThemes(QStringLiteral("clinician-notifications-narrow"));

    // In place before the new screen starts loading, so its very first request fails and no
    // earlier list is shown.
    backend.injectFault("GET", QStringLiteral("/api/v2/clinician/notifications"), ContractFault::status(500));
    showAlone();
    keepInFourThemes(QStringLiteral("clinician-notifications-failed"));
}

} // namespace
} // namespace np::test
