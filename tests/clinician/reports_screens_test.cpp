// The reports screen and the audit dashboard offscreen on the real
// navigator, against the analytics and audit contracts on loopback, in the
// four themes; and the drawer entries that push them.

#include "app/clinician/app_drawer_controller.h"
#include "reports_fixture.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"

#include <QTest>
#include <QtMath>

#include <QtQml/qqmlextensionplugin.h>

// A QML module linked in statically is registered only if its plugin is referenced; without these
// two lines the engine would not find the modules' types.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ClinicianPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// ---- Reports -------------------------------------------------------------------------

class ReportsScreen : public ReportsScreenTest {};

// The second card has no value and the third no label, so one answer covers a full tile, a dash in
// place of a value and an empty label.
TEST_F(ReportsScreen, ShowsTheMetricsInTheAnswersOrder)
{
    // The page loads as soon as it is pushed, so the answer has to be in place before
    // openReports().
    analytics->setAnswer({{"data",
                           {{"cards", Json::array({{{"label", "Minutes"}, {"value", 12.5}},
                                                   {{"label", "Pending"}},
                                                   {{"value", 4}}})}}}});
    openReports();
    EXPECT_EQ(requestsFor(AnalyticsContract::kpiCardsPath()), 1);
    EXPECT_EQ(text(QStringLiteral("keyMetricsHeading")), QStringLiteral("Key metrics"));
    EXPECT_EQ(text(QStringLiteral("kpiLabel0")), QStringLiteral("Minutes"));
    EXPECT_EQ(text(QStringLiteral("kpiValue0")), QStringLiteral("12.5"));
    EXPECT_EQ(text(QStringLiteral("kpiValue1")), QStringLiteral("—"));
    // An empty text here proves that the third tile exists, since text() gives a marker for an
    // item it can't find.
    EXPECT_EQ(text(QStringLiteral("kpiLabel2")), QString());
    EXPECT_TRUE(shown(QStringLiteral("findPatientCard")));
    EXPECT_FALSE(shown(QStringLiteral("reportsErrorText")));

    // An answer without "data": no tiles, the chart export card stays.
    analytics->setAnswer(Json::object());
    click(QStringLiteral("reportsRefreshButton"));
    // click() has already settled once, but the reply comes over loopback, so the end of the load
    // is waited for separately.
    ASSERT_TRUE(spinUntil([this] { return !reports->loading(); }));
    settle();
    // Looks for the tile's absence, not its visibility: a tile that was merely hidden would still
    // be found and fail the check.
    EXPECT_EQ(find(QStringLiteral("kpiTile0")), nullptr);
    EXPECT_TRUE(shown(QStringLiteral("chartExportHeading")));
}

TEST_F(ReportsScreen, AFailedLoadShowsItsSentenceAndRefreshWaitsForTheLoad)
{
    // An empty `expected` means that the exact sentence isn't fixed: the test then checks only how
    // it begins, and that it isn't the one about the data format.
    struct Case {
        const char *name;
        ContractReply reply;
        QString expected;
    };
    const Case cases[] = {
        {"cards not a list", ContractReply::json(200, {{"data", {{"cards", "many"}}}}),
         QStringLiteral("Unable to load reports. Invalid data format. Please try again.")},
        {"a card not an object", ContractReply::json(200, {{"data", {{"cards", {1}}}}}),
         QStringLiteral("Unable to load reports. Invalid data format. Please try again.")},
        {"403", ContractReply::json(403, {{"message", "forbidden"}}), QString()},
    };
    // The first load succeeds, so each case below also shows that earlier content gives way to the
    // error.
    openReports();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Holding the request keeps the page in its loading state for as long as the checks below
        // need. The fault applies once, so it has to be set again in each round.
        backend.injectFault("GET", AnalyticsContract::kpiCardsPath(), ContractFault::hold().once());
        click(QStringLiteral("reportsRefreshButton"));
        ASSERT_TRUE(reports->loading());
        EXPECT_FALSE(item(QStringLiteral("reportsRefreshButton"))->isEnabled());
        reports->refresh(); // a second press while loading starts nothing
        // The request has to have reached the backend before there is anything to release.
        ASSERT_TRUE(backend.waitForHeld(1));
        backend.releaseHeld(c.reply);
        ASSERT_TRUE(spinUntil([this] { return !reports->loading(); }));
        settle();
        EXPECT_TRUE(item(QStringLiteral("reportsRefreshButton"))->isEnabled());
        // From the second round on an error is already showing, so the wait for the end of the
        // load above is what makes this check speak about the new reply.
        ASSERT_TRUE(shown(QStringLiteral("reportsErrorText")));
        EXPECT_FALSE(shown(QStringLiteral("reportsContent")));
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(text(QStringLiteral("reportsErrorText")), c.expected);
        } else {
            EXPECT_TRUE(text(QStringLiteral("reportsErrorText"))
                            .startsWith(QStringLiteral("Unable to load reports. ")));
            EXPECT_NE(text(QStringLiteral("reportsErrorText")),
                      QStringLiteral("Unable to load reports. Invalid data format. Please try again."));
        }
    }
    // One load on opening and one in each of the three rounds make 4. If refresh() also sent a
    // request while loading, each round would add another and the count would be 7.
    EXPECT_EQ(requestsFor(AnalyticsContract::kpiCardsPath()), 4);
}

// Four themes at two widths give eight screenshots, with four texts measured in each.
TEST_F(ReportsScreen, ReadsInEveryThemeAtWideAndNarrowWidths)
{
    openReports();
    for (const ThemeVariant &variant : kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        for (const int width : {360, 1280}) {
            SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(width));
            // The page is laid out again and drawn before anything is measured, because positions
            // from the previous width would be out of date.
            resize(width, 900);
            keepScreenshot(draw(), QStringLiteral("reports-%1-%2").arg(variant.name).arg(width));
            // Read inside the loop, since the card's colour belongs to the theme that has just
            // been set.
            const QColor card = theme->cardColor();
            for (const char *name : {"kpiLabel0", "kpiValue1", "findPatientTitle", "findPatientSubtitle"}) {
                SCOPED_TRACE(name);
                QQuickItem *shownText = item(QString::fromLatin1(name));
                ASSERT_NE(shownText, nullptr);
                // The item's own rectangle starts at 0,0; mapped to the scene it can be compared
                // with the window's width. A text starting at x = 40 and 300 wide ends at 340,
                // which fits into 360.
                const QRectF area =
                    shownText->mapRectToScene(QRectF(0, 0, shownText->width(), shownText->height()));
                EXPECT_LE(area.right(), width) << "runs out of the window";
                // Compares the colours set on the text and the card, not pixels of the screenshot,
                // so smoothed glyph edges don't affect the result.
                EXPECT_GE(contrastRatio(shownText->property("color").value<QColor>(), card),
                          kMinimumTextContrast);
            }
        }
    }
    appearance.set(false, false);
}

// ---- Audit dashboard ---------------------------------------------------------------

class AuditDashboardScreen : public ReportsScreenTest {};

// Runs on the contract's own demo answer, which the totals, rows and dialog texts below have to
// match.
TEST_F(AuditDashboardScreen, ShowsTheTotalsAndTheLatestRows)
{
    openAudit();
    ASSERT_FALSE(auditModel->errorShown());
    EXPECT_EQ(text(QStringLiteral("totalSystemActivitiesValue")), QStringLiteral("3"));
    EXPECT_EQ(text(QStringLiteral("totalDeletedRecordsValue")), QStringLiteral("2"));
    EXPECT_EQ(text(QStringLiteral("totalUserActivitiesValue")), QStringLiteral("1"));
    EXPECT_EQ(text(QStringLiteral("activeUsersValue")), QStringLiteral("2"));
    // Rows are numbered from 0, so finding number 2 but not number 3 means the list ends after
    // three rows.
    for (const char *row : {"recentRow", "recentSystemRow"}) {
        EXPECT_NE(find(QString::fromLatin1(row) + QStringLiteral("2")), nullptr) << row;
        EXPECT_EQ(find(QString::fromLatin1(row) + QStringLiteral("3")), nullptr) << row;
    }
    EXPECT_FALSE(shown(QStringLiteral("noRecentActivity")));
    // The dashboard, then the export log.
    EXPECT_EQ(requestsFor(AuditContract::dashboardPath()), 1);
    // The export log comes from its own endpoint and is requested once as part of the same
    // opening.
    EXPECT_EQ(requestsFor(ExportAuditContract::path()), 1);

    // Tabs are counted from 0: 1 is the system activity, 2 the deleted records and 4 the export
    // log.
    showTab(1);
    EXPECT_EQ(text(QStringLiteral("systemActivity0Title")), QStringLiteral("Signed in"));
    EXPECT_EQ(text(QStringLiteral("systemActivity0Line0")), QStringLiteral("User: Dr. Ada Byrne"));
    EXPECT_EQ(text(QStringLiteral("systemActivity0Line2")), QStringLiteral("Resource: note #103"));
    click(QStringLiteral("systemActivity0"));
    // The dialog comes up through the navigator, so it is waited for before inDialog() reads from
    // it.
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(inDialog(QStringLiteral("activityDetailLine0")), QStringLiteral("Action: login"));
    EXPECT_EQ(inDialog(QStringLiteral("activityDetailLine4")), QStringLiteral("Resource ID: 103"));
    answerDialog("activityDetailsClose");

    showTab(4);
    EXPECT_EQ(text(QStringLiteral("exportLog0Title")), QStringLiteral("NOTE_EXPORT - PDF"));
    EXPECT_EQ(text(QStringLiteral("exportLog0Line4")), QStringLiteral("Clinical Data: Included"));
    // The second export leaves the line out altogether, so the item must not exist, which is more
    // than being hidden.
    EXPECT_EQ(find(QStringLiteral("exportLog1Line4")), nullptr) << "no clinical data, no line";
}

// The summary is an empty object without any counts, so this also covers totals missing from the
// answer: they show as 0.
TEST_F(AuditDashboardScreen, AnEmptyTrailSaysSo)
{
    audit->setDashboard({{"summary", Json::object()},
                         {"systemActivity", Json::array()},
                         {"deletedRecords", Json::array()},
                         {"userActivity", Json::array()}});
    openAudit();
    EXPECT_EQ(text(QStringLiteral("activeUsersValue")), QStringLiteral("0"));
    EXPECT_TRUE(shown(QStringLiteral("noRecentActivity")));
}

// Follows a restore from the card's button through the confirmation to the POST, the message and
// the second load.
TEST_F(AuditDashboardScreen, ARestoredRecordReloadsTheDashboard)
{
    openAudit();
    showTab(2);
    EXPECT_EQ(text(QStringLiteral("deletedRecord0Title")), QStringLiteral("notes #42"));
    EXPECT_EQ(text(QStringLiteral("deletedRecord0Line2")), QStringLiteral("Reason: Entered in error"));
    click(QStringLiteral("deletedRecord0Action"));
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(inDialog(QStringLiteral("restoreRecordMessage")),
              QStringLiteral("Are you sure you want to restore notes #42?"));
    answerDialog("restoreRecordConfirm");
    // Both conditions are needed. Before the reload starts, loading() is already false, so waiting
    // for that alone could end too early; the second request alone doesn't mean that its answer
    // has been taken in.
    ASSERT_TRUE(spinUntil(
        [this] { return requestsFor(AuditContract::dashboardPath()) == 2 && !auditModel->loading(); }));
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Record restored successfully"));
    EXPECT_EQ(requestsFor(AuditContract::restorePath(), "POST"), 1);
    // The demo answer has two deleted records. The one left shows that the list was filled again
    // from the server after the restore.
    EXPECT_EQ(auditModel->deletedRecords()->rowCount(), 1);
    EXPECT_EQ(auditModel->totalDeletedRecords(), 1);
}

// The restore is started from the details dialog here, not from the button on the card.
TEST_F(AuditDashboardScreen, AFailedRestoreSaysSoAndLeavesTheListAlone)
{
    openAudit();
    showTab(2);
    // The record's details, whose data is written out only now.
    click(QStringLiteral("deletedRecord1"));
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(inDialog(QStringLiteral("deletedRecordLine0")), QStringLiteral("Table: encounters"));
    EXPECT_EQ(findNamed(dialog(), QStringLiteral("deletedRecordLine4")), nullptr) << "no reason, no line";
    // The record's data is written as one "name: value" line per field, with numbers and booleans
    // as plain words.
    EXPECT_EQ(inDialog(QStringLiteral("deletedRecordData")),
              QStringLiteral("id: 17\ntitle: Follow-up visit\nstatus: draft\nsigned: false"));
    // Gone from the server meanwhile.
    Json gone = AuditContract::demoDashboard();
    // Index 1 is the record whose dialog is open. The page still holds it, but the server no
    // longer does, so the restore has to fail.
    gone["deletedRecords"].erase(1);
    audit->setDashboard(gone);
    answerDialog("deletedRecordRestore");
    ASSERT_TRUE(spinUntil([this] { return navigator->snackBarIsError(); }));
    EXPECT_TRUE(navigator->snackBarText().startsWith(QStringLiteral("Failed to restore record. ")))
        << navigator->snackBarText().toStdString();
    // Gives a reload that should not happen the chance to start, so that the count below would
    // notice it.
    settle();
    EXPECT_EQ(requestsFor(AuditContract::dashboardPath()), 1) << "no reload";
    // Two rows remain although the server now lists one: the page keeps what it had loaded before
    // the failure.
    EXPECT_EQ(auditModel->deletedRecords()->rowCount(), 2);
}

// A single unreadable date in the first activity is enough to fail the whole load; no rows are
// shown from the rest of the answer.
TEST_F(AuditDashboardScreen, AFailedLoadShowsTheErrorViewUntilRetrySucceeds)
{
    Json broken = AuditContract::demoDashboard();
    broken["systemActivity"][0]["created_at"] = "not a date";
    audit->setDashboard(broken);
    // openAudit() gets through here because loading() goes back to false after a failure as well.
    openAudit();
    ASSERT_TRUE(shown(QStringLiteral("auditError")));
    EXPECT_FALSE(shown(QStringLiteral("auditTabPages")));
    EXPECT_EQ(text(QStringLiteral("auditErrorHeading")), QStringLiteral("Error loading audit data"));
    EXPECT_TRUE(
        text(QStringLiteral("auditErrorText")).startsWith(QStringLiteral("Error loading audit data. ")));
    EXPECT_EQ(requestsFor(ExportAuditContract::path()), 0) << "the export log waits for the dashboard";

    // The answer is mended before the click, since the retry sends its request at once.
    audit->setDashboard(AuditContract::demoDashboard());
    click(QStringLiteral("auditRetryButton"));
    ASSERT_TRUE(spinUntil([this] { return !auditModel->loading(); }));
    settle();
    EXPECT_FALSE(shown(QStringLiteral("auditError")));
    EXPECT_TRUE(shown(QStringLiteral("auditTabPages")));
}

TEST_F(AuditDashboardScreen, ReadsInEveryThemeAtWideAndNarrowWidths)
{
    openAudit();
    // Checks the named texts on the page as it stands, so the caller has to switch to the right
    // tab first. Each call goes through four themes at two widths, and `prefix` keeps the
    // screenshots of the tabs apart.
    const auto check = [this](const char *prefix, const std::vector<const char *> &names) {
        for (const ThemeVariant &variant : kFourThemes) {
            appearance.set(variant.dark, variant.highContrast);
            for (const int width : {360, 1280}) {
                SCOPED_TRACE(std::string(prefix) + " " + variant.name + " " + std::to_string(width));
                resize(width, 900);
                keepScreenshot(draw(), QStringLiteral("%1-%2-%3")
                                           .arg(QLatin1String(prefix), QLatin1String(variant.name))
                                           .arg(width));
                for (const char *name : names) {
                    SCOPED_TRACE(name);
                    QQuickItem *shownText = item(QString::fromLatin1(name));
                    ASSERT_NE(shownText, nullptr);
                    const QRectF area =
                        shownText->mapRectToScene(QRectF(0, 0, shownText->width(), shownText->height()));
                    // Half a pixel is allowed for, because a layout can place items at fractions
                    // of a pixel.
                    EXPECT_LE(area.right(), width + 0.5) << "runs out of the window";
                    EXPECT_GE(contrastRatio(shownText->property("color").value<QColor>(), theme->cardColor()),
                              kMinimumTextContrast);
                }
            }
        }
        // Each call leaves the appearance light and with normal contrast, so the next tab starts
        // from the same state.
        appearance.set(false, false);
    };
    check("audit-overview", {"totalSystemActivitiesLabel", "activeUsersValue", "recentActivityHeading"});
    showTab(2);
    check("audit-deleted", {"deletedRecord0Title", "deletedRecord0Line0"});
    showTab(4);
    check("audit-exports", {"exportLog0Title", "exportLog0Line4"});
    // The checks leave the window 1280 wide; the dialog is drawn at a fixed size of its own.
    resize(900, 900);
    click(QStringLiteral("exportLog0"));
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    // The dialog stays open while the themes change, so its pictures also show that it follows a
    // change made while it is up.
    keepInFourThemes(appearance, QStringLiteral("audit-export-dialog"), [this] { return draw(); });
    answerDialog("exportLogDetailsClose");
}

// Every control of the dashboard stands on its own: none lies inside
// another that takes the keyboard, where the outer one's focus ring would
// cover the inner one's and a screen reader would find a button in a button.
// Tab goes from the last tab to a deleted record's card and then to its
// Restore button; each of them, focused, shows the focus ring just outside
// its top edge in every theme, not cut off; and Return chooses a tab.
TEST_F(AuditDashboardScreen, EachControlTakesTheKeyboardAndShowsItsOwnRing)
{
    openAudit();
    // Key events and active focus need an active window, so the test waits for that before it
    // sends a key.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    showTab(2);

    // Walks the whole item tree breadth first: each item is taken from the front of the list and
    // its children are added at the end.
    QList<QQuickItem *> todo{screen};
    int controls = 0;
    while (!todo.isEmpty()) {
        QQuickItem *control = todo.takeFirst();
        todo.append(control->childItems());
        // The children have been added already, so skipping an item here doesn't skip the controls
        // inside it.
        if (control == screen || !control->activeFocusOnTab() || !control->isVisible())
            continue;
        ++controls;
        // Climbs from the control to the page and fails for each visible ancestor that is a tab
        // stop as well.
        for (QQuickItem *outer = control->parentItem(); outer != nullptr && outer != screen;
             outer = outer->parentItem()) {
            EXPECT_FALSE(outer->activeFocusOnTab() && outer->isVisible())
                << control->objectName().toStdString() << " lies inside "
                << outer->objectName().toStdString();
        }
    }
    // Three buttons, five tabs, a card and its button make 10. The lower bound also keeps the walk
    // from passing because it found nothing.
    EXPECT_GE(controls, 10) << "back, menu, refresh, five tabs, a card and its button at least";

    QQuickItem *lastTab = item(QStringLiteral("auditTab4"));
    ASSERT_NE(lastTab, nullptr);
    // Focus is given with the Tab reason because Qt Quick Controls show visual focus for keyboard
    // reasons, not for a mouse click.
    lastTab->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem(), item(QStringLiteral("deletedRecord0")));
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem(), item(QStringLiteral("deletedRecord0Action")));

    for (const ThemeVariant &variant : kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        for (const char *name : {"auditTab2", "deletedRecord0", "deletedRecord0Action"}) {
            SCOPED_TRACE(std::string(variant.name) + " " + name);
            QQuickItem *control = item(QString::fromLatin1(name));
            ASSERT_NE(control, nullptr);
            control->forceActiveFocus(Qt::TabFocusReason);
            // Drawn after the focus has moved, since the ring is judged by its pixels in this
            // image.
            const QImage shot = draw();
            keepScreenshot(
                shot,
                QStringLiteral("audit-focus-%1-%2").arg(QLatin1String(name), QLatin1String(variant.name)));
            // The card's ring goes round the whole card, the others' round
            // the control itself; it lies 2 to 4 px outside, so 3 px out is
            // on it.
            QQuickItem *ringed = control->objectName() == QStringLiteral("deletedRecord0")
                                     ? control->parentItem()->parentItem()
                                     : control;
            const QRectF area = ringed->mapRectToScene(QRectF(0, 0, ringed->width(), ringed->height()));
            // Takes the middle of the top edge, where rounded corners play no part. With the top
            // at 120.4, qFloor gives 120 and the point lies at y = 117.
            const QPoint onRing(qRound(area.center().x()), qFloor(area.top()) - 3);
            // The image is in device pixels: at a ratio of 2 the point (200, 117) is read at (400,
            // 234). Equal colours have a contrast of 1, so 1.1 leaves little room for smoothing.
            EXPECT_LT(contrastRatio(shot.pixelColor(onRing * shot.devicePixelRatio()), theme->focusRing()),
                      1.1);
        }
    }
    appearance.set(false, false);

    // Tab 2 is the current one at this point, so an index of 1 afterwards can only come from the
    // key press.
    QQuickItem *tab = item(QStringLiteral("auditTab1"));
    ASSERT_NE(tab, nullptr);
    tab->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(find(QStringLiteral("auditTabs"))->property("currentIndex").toInt(), 1);
    EXPECT_EQ(test::accessibleName(tab), QStringLiteral("System Activity"));
}

class SignedOutAuditDashboard : public ReportsScreenTest {
public:
    // googletest constructs the fixture before it calls SetUp, so the flag is already false when
    // SetUp decides whether to sign in.
    SignedOutAuditDashboard() { signedIn = false; }
};

TEST_F(SignedOutAuditDashboard, ShowsTheErrorViewWithoutARequest)
{
    openAudit();
    EXPECT_TRUE(shown(QStringLiteral("auditError")));
    // The prefix takes in any GET below /api/audit/, not just the one for the dashboard.
    EXPECT_EQ(requestsFor(QStringLiteral("/api/audit/")), 0);
}

// ---- The drawer ----------------------------------------------------------------------

TEST_F(ReportsScreenTest, TheDrawerPushesBothPages)
{
    // The controller is given no navigator; SetUp has made one known through setAppNavigatorKey().
    // This test doesn't call open(), so `screen` stays null and the pages are read from the
    // navigator.
    AppDrawerController drawer;
    drawer.activate(QStringLiteral("reports"));
    settle();
    EXPECT_EQ(navigator->pageItems().last()->objectName(), QStringLiteral("ReportsPlaceholderScreen"));
    drawer.activate(QStringLiteral("audit-dashboard"));
    settle();
    EXPECT_EQ(navigator->pageItems().last()->objectName(), QStringLiteral("AuditDashboardScreen"));
    // Home, reports and audit dashboard: the second entry is pushed on top of the first and
    // doesn't replace it.
    EXPECT_EQ(navigator->pageItems().size(), 3);
}

} // namespace
} // namespace np::test
