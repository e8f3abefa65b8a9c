// The patient search screen as a clinician meets it: the real page on the
// real navigator, offscreen, with a stand-in page for the chart route,
// against the account and patients contracts on loopback.

#include "app/patients/patient_roster_refresh_notifier.h"
#include "app/patients/patient_search_screen_view_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "patient_search_fixture.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/idle_window.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Drives the search page through typing, taps, dialogs and key presses, and checks what it shows,
// what it asks the backend and which route ends up on top. A test first opens the screen, which
// signs in and fills the page and view model pointers that the other helpers use. Typed text
// starts a search only once the manual clock has moved on, and injected faults hold, fail or
// rewrite a reply so that a state in between can be examined. A derived fixture adds a theme and a
// shown window for contrast, layout and keyboard focus.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientsPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;

const QUrl kScreen(QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/PatientSearchScreen.qml"));

// The chart route as a stand-in page that takes the chart's arguments.
std::vector<RouteDefinition> chartRoute()
{
    RouteDefinition chart;
    chart.name = QString(route::patientDetail);
    chart.pageName = QStringLiteral("PatientDetailScreen");
    chart.title = QStringLiteral("Patient chart");
    chart.arguments = [](const QVariant &) { return QVariantMap(); };
    return {chart};
}

// Builds the engine, navigator and window around the page. SetUp() stops at the home page, so a
// test must call openScreen() before any helper that looks inside the screen.
class PatientSearchScreen : public PatientSearchFixture {
protected:
    void SetUp() override
    {
        PatientSearchFixture::SetUp();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine gets the provider container before the navigator makes any page, so that
        // pages find the same state the fixture signs in to.
        setQmlProviderContainer(engine, &container());
        navigator = std::make_unique<AppNavigator>(&engine, chartRoute());
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        // The navigator's dialogs need a window to open in.
        window = std::make_unique<QQuickWindow>();
        // The host stands for the area pages and dialogs live in. Nothing ties its size to the
        // window, so it is set by hand here and again whenever the window is resized.
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
        window->resize(900, 1400);
        host->setSize(window->size());
    }

    // Takes things down in the reverse order of use. The dialog host and the global navigator key
    // are raw pointers, so both are cleared before what they point to goes; the navigator then
    // goes, and settle() lets pending work finish while the host and window still exist. The base
    // fixture comes last, after the engine has let go of its container.
    void TearDown() override
    {
        navigator->setDialogHost(nullptr);
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        host.reset();
        window.reset();
        setQmlProviderContainer(engine, nullptr);
        PatientSearchFixture::TearDown();
    }

    // Signs the clinician in and pushes the screen for them, as the home
    // page does.
    void openScreen()
    {
        signInClinician();
        // A copy of the signed-in user, taken after sign-in because there is no user to read
        // before it. Later checks compare it with the user handed to the chart.
        user = *authState().state().user();
        spawn(navigator->push(kScreen, {{QStringLiteral("user"), QVariant::fromValue(user)}}));
        settle();
        screen = navigator->pageItems().last();
        ASSERT_EQ(screen->objectName(), QStringLiteral("PatientSearchScreen"));
        // The page needs a parent inside the window before it can be drawn or take keyboard focus.
        screen->setParentItem(host.get());
        screen->setSize(window->size());
        // The view model is looked up by object name inside the page, so the tests watch the same
        // instance that the page is bound to.
        viewModel = qobject_cast<PatientSearchScreenViewModel *>(find("patientSearchViewModel"));
        ASSERT_NE(viewModel, nullptr);
    }

    // Looks below the search screen only. Controls of a dialog are found from dialog() instead, as
    // answerDialog() does.
    QObject *find(const QString &name) const { return findNamed(screen, name); }
    QObject *find(const char *name) const { return find(QString::fromLatin1(name)); }
    // False for an item that does not exist as well as for a hidden one, so a negative check
    // covers both. isVisible() also turns false when a parent is hidden.
    bool shown(const char *name) const
    {
        auto *item = qobject_cast<QQuickItem *>(find(name));
        return item != nullptr && item->isVisible();
    }
    QString text(const char *name) const
    {
        QObject *item = find(name);
        // A missing item yields a text that names it, so a failed comparison says which item was
        // not there instead of showing an empty string.
        return item ? item->property("text").toString()
                    : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    // As a person types: the box's text changes, then it reports the edit.
    void type(const QString &value)
    {
        QObject *input = find("patientSearchInput");
        ASSERT_NE(input, nullptr);
        input->setProperty("text", value);
        // Setting the text from code does not emit textEdited, which Qt Quick keeps for edits by
        // the user, so the signal is raised by hand. The text has to be set first because handlers
        // read it.
        ASSERT_TRUE(QMetaObject::invokeMethod(input, "textEdited"));
    }
    void pressReturn() { ASSERT_TRUE(QMetaObject::invokeMethod(find("patientSearchInput"), "accepted")); }
    // Emits the clicked signal directly, without a pointer event. Hit testing and the control's
    // enabled state are therefore bypassed, and the visibility check makes sure that a test does
    // not tap something a person could not see.
    void click(const QString &name)
    {
        QObject *control = find(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        ASSERT_TRUE(control->property("visible").toBool()) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
    }
    // Types a text and returns when both the chart search and the directory search have finished.
    // The 300 ms on the manual clock let the delayed search start; without them the wait would see
    // two idle searches and end at once.
    void searchFor(const QString &query)
    {
        type(query);
        advance(300ms);
        ASSERT_TRUE(
            spinUntil([this] { return !viewModel->showsSearching() && !viewModel->directoryLoading(); }));
        settle();
    }

    // The topmost route's item if that route is a dialog, otherwise null, so it also serves to
    // check that a dialog has closed.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    void answerDialog(const char *button)
    {
        // The dialog opens some time after the tap, so it is awaited before its button is looked
        // up.
        ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
        QObject *control = findNamed(dialog(), QString::fromLatin1(button));
        ASSERT_NE(control, nullptr) << button;
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
        settle();
    }
    // Waits up to three seconds for the chart route to be on top, and returns false if it never
    // gets there so that the caller can assert on it.
    bool chartOpens()
    {
        return spinUntil([this] { return navigator->currentRouteName() == QString(route::patientDetail); },
                         3s);
    }
    // Reads whatever route is on top, so it means the chart's arguments only after chartOpens()
    // has returned true.
    QVariantMap chartArguments() const { return navigator->currentRoute()->arguments().toMap(); }

    // Declared before the navigator, window and host, so it is destroyed after them; the navigator
    // is built with its address.
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    // Borrowed pointers into the page, null until openScreen() has run and never deleted here.
    QQuickItem *screen = nullptr;
    PatientSearchScreenViewModel *viewModel = nullptr;
    User user;
};

TEST_F(PatientSearchScreen, SearchingShowsBothSpinnersAndAsksTheDirectoryOncePerText)
{
    openScreen();
    EXPECT_TRUE(shown("patientSearchPlaceholder"));
    EXPECT_EQ(text("patientSearchPlaceholderTitle"), QStringLiteral("Search for patients"));
    EXPECT_FALSE(shown("patient-search-sections"));

    // Both replies are held so that the two searches are still running when the spinners are
    // checked. Each fault applies once, so the search made later with Return is answered normally.
    backend.injectFault("GET", kSearchPath, ContractFault::hold().once());
    backend.injectFault("GET", kDiscoverPath, ContractFault::hold().once());
    type(QStringLiteral("ri"));
    advance(300ms);
    ASSERT_TRUE(backend.waitForHeld(2));
    EXPECT_TRUE(shown("patientSearchSearchingBar"));
    EXPECT_EQ(text("patientSearchSearchingText"), QStringLiteral("Searching..."));
    EXPECT_TRUE(shown("patientDirectoryProgress"));
    EXPECT_TRUE(shown("patient-search-sections"));
    // The spinners turn only while they can be seen: under the chart the
    // screen would otherwise keep the window drawing, and so would the
    // caret of the field, which keeps the focus there.
    const QString caret = QStringLiteral("repeating timer (QQmlTimer in patientSearchInput)");
    const auto animating = [this] { return IdleWindow::animating(window->contentItem()); };
    EXPECT_EQ(animating().filter(QStringLiteral("busy indicator")).size(), 2);
    EXPECT_TRUE(animating().contains(caret));
    screen->setVisible(false);
    EXPECT_EQ(animating().join(QLatin1Char('\n')).toStdString(), "");
    screen->setVisible(true);
    EXPECT_EQ(animating().filter(QStringLiteral("busy indicator")).size(), 2);

    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->showsSearching() && !viewModel->directoryLoading(); }));
    settle();
    // Settled, only the caret of the focused field blinks.
    EXPECT_EQ(animating(), QStringList{caret});
    EXPECT_FALSE(shown("patientSearchSearchingBar"));
    EXPECT_FALSE(shown("patientDirectoryProgress"));
    // The two lists are filled independently: "ri" finds no authorized chart, yet the directory
    // still offers two people, among them Elena Rivera.
    EXPECT_EQ(text("patientSearchCountText"), QStringLiteral("Authorized charts: 0"));
    EXPECT_TRUE(shown("noAuthorizedCharts"));
    EXPECT_EQ(text("noAuthorizedCharts"), QStringLiteral("No authorized charts found."));
    EXPECT_TRUE(shown("patient-directory-result-dir-5005"));
    EXPECT_EQ(text("patient-directory-result-dir-5005"), QStringLiteral("Elena Rivera"));
    EXPECT_TRUE(shown("patient-directory-result-dir-5006"));
    EXPECT_FALSE(shown("moreDirectoryMatches"));
    EXPECT_EQ(viewModel->directoryResults()->data(viewModel->directoryResults()->index(0),
                                                  PatientDirectoryResultsModel::SubtitleRole),
              QStringLiteral("Birth year: 1978\nIdentity-only directory match"));

    // Return searches without waiting for the clock, so no advance() is needed. The chart search
    // runs a second time, while the directory, already asked for "ri", is not asked again.
    pressReturn();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->showsSearching(); }));
    settle();
    EXPECT_EQ(searches(), 2);
    EXPECT_EQ(discoveries(), 1) << "the directory is asked once per text";

    // The button clears the text and the directory results together, which brings the page back to
    // its opening placeholder.
    click(QStringLiteral("patientSearchRefreshButton"));
    settle();
    EXPECT_EQ(viewModel->field()->text(), QString());
    EXPECT_TRUE(shown("patientSearchPlaceholder"));
    EXPECT_FALSE(viewModel->directorySearched());
    EXPECT_EQ(viewModel->directoryResults()->rowCount(), 0);
}

TEST_F(PatientSearchScreen, ANewAnswerKeepsTheCardsOfPatientsStillFound)
{
    openScreen();
    // "le" occurs in Ada Example, Ben Sample and Cleo Tester. Going on to "ple" drops Cleo alone,
    // so two cards can stay and one row must go.
    searchFor(QStringLiteral("le"));
    ASSERT_EQ(viewModel->resultCount(), 3);
    // The card objects are remembered by address. Finding the same addresses after the second
    // search proves that the cards were kept, not rebuilt with equal content.
    QObject *ada = find("patient-search-result-patient-1");
    QObject *ben = find("patient-search-result-patient-2");
    ASSERT_TRUE(ada && ben);

    PatientSearchResultsModel *results = viewModel->results();
    QSignalSpy resets(results, &QAbstractItemModel::modelReset);
    QSignalSpy removed(results, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(results, &QAbstractItemModel::rowsInserted);
    type(QStringLiteral("ple"));
    EXPECT_EQ(removed.size(), 0) << "a keystroke leaves the rows alone";
    // Rows kept in the model and cards shown on the page are separate matters: the edit hides the
    // old answer at once, but its rows wait to be compared with the next one.
    EXPECT_FALSE(shown("patient-search-result-patient-1")) << "though none is shown until the search starts";
    advance(300ms);
    ASSERT_TRUE(spinUntil([this] { return !viewModel->showsSearching() && !viewModel->directoryLoading(); }));
    settle();
    EXPECT_EQ(viewModel->resultCount(), 2) << "Ada Example and Ben Sample";
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 1) << "Cleo Tester only";
    EXPECT_EQ(find("patient-search-result-patient-1"), ada) << "the same card, not a new one";
    EXPECT_EQ(find("patient-search-result-patient-2"), ben);
    EXPECT_TRUE(shown("patient-search-result-patient-1"));
    EXPECT_EQ(find("patient-search-result-patient-3"), nullptr);
}

TEST_F(PatientSearchScreen, ADirectoryFailureLeavesTheAuthorisedChartsInView)
{
    openScreen();
    // Only the directory request fails, and only once, so whatever the chart search shows comes
    // from an ordinary reply.
    backend.injectFault("GET", kDiscoverPath,
                        ContractFault::answer(ContractReply::error(500, "BOOM", "Internal error")).once());
    searchFor(QStringLiteral("ada"));
    EXPECT_TRUE(shown("patient-directory-error"));
    EXPECT_EQ(text("patient-directory-error"),
              QStringLiteral("Directory search is unavailable. Authorized chart results remain available."));
    // A failed search must not read as a search that found nobody.
    EXPECT_FALSE(shown("noDirectoryMatches"));
    EXPECT_TRUE(shown("patient-search-result-patient-1"));
    EXPECT_EQ(text("patient-search-result-patient-1"), QStringLiteral("Ada Example"));
    EXPECT_EQ(text("patientSearchCountText"), QStringLiteral("Authorized charts: 1"));

    const auto *results = viewModel->results();
    const QModelIndex first = results->index(0);
    EXPECT_EQ(results->data(first, PatientSearchResultsModel::AvatarRole), QStringLiteral("A"));
    EXPECT_EQ(results->data(first, PatientSearchResultsModel::DobRole), QStringLiteral("DOB: 04/12/1961"));
    EXPECT_EQ(results->data(first, PatientSearchResultsModel::GenderRole), QStringLiteral("Gender: female"));
    EXPECT_EQ(results->data(first, PatientSearchResultsModel::PhoneRole), QStringLiteral("Phone: 555-0100"));
    EXPECT_EQ(results->data(first, PatientSearchResultsModel::EmailRole), QString()) << "no e-mail on record";
    // The contract scores 3 of 11 characters: 0.27, shown taken from 100.
    EXPECT_EQ(results->data(first, PatientSearchResultsModel::RelevanceRole),
              QStringLiteral("Relevance: 99.7%"));
}

TEST_F(PatientSearchScreen, EditingWhileTheDirectorySearchRunsDiscardsItsAnswer)
{
    openScreen();
    // Only the directory reply is held back, so the chart search for "ri" can finish by itself.
    backend.injectFault("GET", kDiscoverPath, ContractFault::hold().once());
    type(QStringLiteral("ri"));
    advance(300ms);
    ASSERT_TRUE(backend.waitForHeld(1));
    // The clock is not moved after this edit, so "rx" starts no search of its own. Anything that
    // appeared in the directory list now could only come from the late answer for "ri".
    type(QStringLiteral("rx"));
    backend.releaseHeld();
    settle();
    EXPECT_FALSE(viewModel->directorySearched());
    EXPECT_FALSE(viewModel->directoryLoading());
    EXPECT_EQ(viewModel->directoryCount(), 0);
    EXPECT_EQ(viewModel->directoryResults()->rowCount(), 0);
    EXPECT_FALSE(shown("patient-directory-result-dir-5005"));
}

TEST_F(PatientSearchScreen, AnAuthorisedCardOpensTheChartAndASecondTapMeanwhileDoesNothing)
{
    openScreen();
    searchFor(QStringLiteral("le"));
    ASSERT_EQ(viewModel->resultCount(), 3);
    const QString rereadPath = QStringLiteral("/api/v2/patients/patient-1");
    // Tapping a card reads the patient again before the chart opens. Holding that reply keeps the
    // opening in progress long enough for a second tap.
    backend.injectFault("GET", rereadPath, ContractFault::hold().once());

    click(QStringLiteral("patient-search-result-patient-1"));
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_TRUE(viewModel->openInProgress());
    EXPECT_TRUE(viewModel->results()
                    ->data(viewModel->results()->index(0), PatientSearchResultsModel::OpeningRole)
                    .toBool());
    click(QStringLiteral("patient-search-result-patient-2"));
    settle();
    // Counted while the first opening is still held, so it shows that the second tap sent nothing.
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v2/patients/patient-2")), 0);

    backend.releaseHeld();
    ASSERT_TRUE(chartOpens());
    const QVariantMap arguments = chartArguments();
    EXPECT_EQ(arguments.value(QStringLiteral("patient")).value<Patient>().id, QStringLiteral("patient-1"));
    // The chart route is given the patient and the user; the session token stays out of the
    // navigation arguments.
    EXPECT_FALSE(arguments.contains(QStringLiteral("token")));
    EXPECT_EQ(arguments.value(QStringLiteral("user")).value<User>(), user);
    EXPECT_EQ(requestsTo(rereadPath), 1);

    navigator->pop();
    settle();
    EXPECT_FALSE(viewModel->openInProgress()) << "free again once the chart is closed";
}

// Rewrites the reply to the second read of a patient and checks whether the chart still opens. The
// id must match the tapped card, and an organisation scope must be present unless the patient is
// restricted.
TEST_F(PatientSearchScreen, TheRereadPatientMustBeTheTappedOneWithAChartScope)
{
    struct Case {
        const char *name;
        const char *query;
        const char *patientId;
        std::function<void(Json &)> change;
        bool opens;
    };
    // Both organisation fields are removed, because the case is about a record with no scope at
    // all.
    const auto unscoped = [](Json &patient) {
        patient.erase("managingOrganizationId");
        patient.erase("workspaceOrganizationId");
    };
    const Case cases[] = {
        {"another id", "ada", "patient-1", [](Json &patient) { patient["id"] = "patient-9"; }, false},
        {"no organisation scope", "ada", "patient-1", unscoped, false},
        {"restricted, without a scope", "dev", "patient-4", unscoped, true},
    };
    openScreen();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the message of the previous case, which has the same text and would otherwise
        // satisfy this case's check.
        navigator->hideSnackBar();
        searchFor(QString::fromLatin1(c.query));
        const QString id = QString::fromLatin1(c.patientId);
        const auto change = c.change;
        backend.injectFault("GET", QStringLiteral("/api/v2/patients/") + id,
                            ContractFault::rewritten([change](ContractReply &reply) {
                                Json answer = Json::parse(reply.body.toStdString());
                                change(answer["data"]);
                                reply.body = QByteArray::fromStdString(answer.dump());
                            }).once());
        click(QStringLiteral("patient-search-result-") + id);
        if (c.opens) {
            ASSERT_TRUE(chartOpens());
            EXPECT_EQ(chartArguments().value(QStringLiteral("patient")).value<Patient>().id, id);
            // The chart must be closed before the next case, which searches and taps on the screen
            // beneath it.
            navigator->pop();
        } else {
            ASSERT_TRUE(spinUntil([this] { return !viewModel->openInProgress(); }));
            EXPECT_EQ(navigator->snackBarText(),
                      QStringLiteral("Chart access is unavailable. Please try again later."));
            EXPECT_TRUE(navigator->snackBarIsError());
            EXPECT_EQ(navigator->currentRoute()->item(), screen) << "nothing opened";
        }
        settle();
    }
}

TEST_F(PatientSearchScreen, ADirectoryChartOpensOnlyAfterTheTreatmentConfirmation)
{
    openScreen();
    searchFor(QStringLiteral("ri"));
    ASSERT_TRUE(shown("patient-directory-result-dir-5005"));
    const auto roster = container().read(patientRosterRefreshProvider);
    // The provider's state serves as a count of roster refreshes, so the check further down
    // compares against the value before the chart is opened.
    const int refreshesBefore = roster->state();

    // Both ways out of the dialog, its cancel button and its cancelRequested signal, must leave
    // the request unsent and the screen ready for another tap.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape" : "cancel");
        click(QStringLiteral("patient-directory-result-dir-5005"));
        ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
        EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Confirm treatment chart access"));
        EXPECT_EQ(
            findNamed(dialog(), QStringLiteral("treatmentConfirmationMessage"))->property("text"),
            QStringLiteral("I am accessing this patient\u2019s chart to provide or coordinate their care. "
                           "My access will be recorded and may be reviewed."));
        if (escape) {
            ASSERT_TRUE(QMetaObject::invokeMethod(dialog(), "cancelRequested"));
            settle();
        } else {
            answerDialog("treatmentCancelButton");
        }
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_EQ(requestsTo(kOpenChartPath), 0) << "nothing sent";
        EXPECT_FALSE(viewModel->openInProgress());
    }

    // Holds the refresh count at the moment the chart first comes on top, with -1 meaning not yet.
    // The condition below keeps that first reading, so a refresh arriving after the chart would
    // show up as one too few.
    int refreshesWhenTheChartOpened = -1;
    QObject::connect(navigator.get(), &AppNavigator::routesChanged, [&] {
        if (navigator->currentRouteName() == QString(route::patientDetail) && refreshesWhenTheChartOpened < 0)
            refreshesWhenTheChartOpened = roster->state();
    });
    click(QStringLiteral("patient-directory-result-dir-5005"));
    answerDialog("treatmentConfirmButton");
    ASSERT_TRUE(chartOpens());
    EXPECT_EQ(refreshesWhenTheChartOpened, refreshesBefore + 1)
        << "the roster reloads before the chart shows";
    EXPECT_EQ(patients->chartOpenings().size(), 1);
    const QVariantMap arguments = chartArguments();
    // The card is named by the directory entry, dir-5005, but the chart is opened with the
    // patient's own id, patient-5.
    EXPECT_EQ(arguments.value(QStringLiteral("patient")).value<Patient>().id, QStringLiteral("patient-5"));
    EXPECT_EQ(arguments.value(QStringLiteral("user")).value<User>(), user);
    EXPECT_FALSE(arguments.contains(QStringLiteral("token")));
}

TEST_F(PatientSearchScreen, AFailedDirectoryOpenSaysWhy)
{
    struct Case {
        const char *name;
        ContractReply reply;
        const char *text;
    };
    // The status alone does not decide the message: a 403 with no code reads as restricted, while
    // a 403 carrying this other code gets the same general text as a 500.
    const Case cases[] = {
        {"403 without a code", ContractReply::json(403, Json::object()), "Chart access is restricted."},
        {"403 with another code",
         ContractReply::error(403, "CARE_RELATIONSHIP_REQUIRED", "No care relationship"),
         "Chart access is unavailable. Please try again later."},
        {"500", ContractReply::error(500, "BOOM", "Internal error"),
         "Chart access is unavailable. Please try again later."},
    };
    openScreen();
    // One search serves all three cases, because a failed opening leaves the directory cards in
    // place to be tapped again.
    searchFor(QStringLiteral("ri"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        navigator->hideSnackBar();
        backend.injectFault("POST", kOpenChartPath, ContractFault::answer(c.reply).once());
        click(QStringLiteral("patient-directory-result-dir-5006"));
        answerDialog("treatmentConfirmButton");
        ASSERT_TRUE(spinUntil([this] { return !viewModel->openInProgress(); }));
        EXPECT_EQ(navigator->snackBarText(), QString::fromUtf8(c.text));
        EXPECT_TRUE(navigator->snackBarIsError());
        EXPECT_EQ(navigator->currentRoute()->item(), screen);
    }
}

TEST_F(PatientSearchScreen, AnotherIdentityResetsTheDirectoryAndDropsTheOpen)
{
    openScreen();
    searchFor(QStringLiteral("le"));
    // The second read is held so that signing out happens in the middle of an opening.
    backend.injectFault("GET", QStringLiteral("/api/v2/patients/patient-1"), ContractFault::hold().once());
    click(QStringLiteral("patient-search-result-patient-1"));
    ASSERT_TRUE(backend.waitForHeld(1));
    signOut();
    settle();
    EXPECT_FALSE(viewModel->openInProgress());
    EXPECT_EQ(viewModel->field()->text(), QString());
    EXPECT_EQ(viewModel->results()->rowCount(), 0) << "no patient of the old identity kept";
    EXPECT_FALSE(viewModel->directorySearched());
    // The old reply is let through only after the sign-out. It must neither open a chart nor raise
    // an error message for an opening that no longer counts.
    backend.releaseHeld();
    settle();
    EXPECT_EQ(navigator->currentRoute()->item(), screen);
    EXPECT_EQ(navigator->snackBarText(), QString());
}

// The screen as a person sees it: drawn in the theme's Material style, in
// each of the four themes, narrow and wide.
class PatientSearchScreenShown : public PatientSearchScreen {
protected:
    void SetUp() override
    {
        // The theme is installed before the base fixture builds the home page, so pages find it
        // from the start. The Material style follows afterwards because it needs the window and
        // the engine.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        PatientSearchScreen::SetUp();
        theme->applyMaterialStyle(window.get(), &engine);
        window->show();
    }

    void TearDown() override
    {
        PatientSearchScreen::TearDown();
        // The appearance object dies with the fixture, so the theme has to drop its pointer to it;
        // this waits until the pages are gone.
        theme->setSystemAppearance(nullptr);
    }

    // The window, host and page have no size bindings between them, so all three are set. Needs an
    // open screen.
    void resize(int width, int height)
    {
        window->resize(width, height);
        host->setSize(window->size());
        screen->setSize(window->size());
    }
    // Layouts settle when a frame is drawn.
    QImage draw()
    {
        // The first grab makes the layout run and the events it posted are then delivered, so the
        // second grab shows the settled page.
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }
    QQuickItem *item(const QString &name) const { return qobject_cast<QQuickItem *>(find(name)); }
    // The item's own rectangle in scene coordinates, which can be compared directly with the
    // window's width.
    QRectF area(QQuickItem *item) const
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
};

TEST_F(PatientSearchScreenShown, EveryTextReadsInEveryThemeAndFitsTheWindow)
{
    openScreen();
    searchFor(QStringLiteral("le"));
    ASSERT_TRUE(shown("patient-search-result-patient-1"));
    ASSERT_TRUE(shown("patient-directory-result-dir-5005"));
    const QString ada = QStringLiteral("patient-search-result-patient-1");
    const QString elena = QStringLiteral("patient-directory-result-dir-5005");
    for (const ThemeVariant &variant : kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        // A narrow and a wide window for each theme; the narrow one is where long texts are most
        // likely to run over the edge.
        for (const int width : {360, 1280}) {
            SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(width));
            resize(width, 1600);
            keepScreenshot(draw(), QStringLiteral("patient-search-%1-%2").arg(variant.name).arg(width));
            // The colours are read inside the loop, since they follow the appearance set for this
            // round.
            const QColor page = theme->scaffoldBackground();
            const QColor card = theme->cardColor();
            // Each text is paired with the colour painted behind it, as contrast means nothing
            // without its background: headings lie on the page, the info text on the surface
            // variant and card texts on the card.
            const std::pair<QString, QColor> texts[] = {
                {QStringLiteral("patientSearchTitle"), page},
                {QStringLiteral("patientSearchLabel"), page},
                {QStringLiteral("patientSearchInfo"), theme->surfaceVariant()},
                {QStringLiteral("patientSearchCountText"), page},
                {QStringLiteral("authorizedChartsHeading"), page},
                {QStringLiteral("directoryHeading"), page},
                {ada + QStringLiteral("Title"), card},
                {ada + QStringLiteral("Line0"), card},
                {ada + QStringLiteral("Note"), card},
                {elena + QStringLiteral("Title"), card},
                {elena + QStringLiteral("Line0"), card},
                {elena + QStringLiteral("Action"), card},
            };
            for (const auto &[name, behind] : texts) {
                SCOPED_TRACE(name.toStdString());
                QQuickItem *text = item(name);
                ASSERT_NE(text, nullptr);
                ASSERT_TRUE(text->isVisible());
                EXPECT_GE(area(text).left(), 0);
                EXPECT_LE(area(text).right(), width) << "runs out of the window";
                EXPECT_GE(contrastRatio(text->property("color").value<QColor>(), behind),
                          kMinimumTextContrast);
            }
            for (const QString &cardName : {ada, elena}) {
                QQuickItem *cardItem = item(cardName);
                EXPECT_LE(area(cardItem).right(), width) << cardName.toStdString();
            }
        }
    }
}

// A page that exists to be typed into opens with the keyboard in its box.
TEST_F(PatientSearchScreenShown, OpensWithTheKeyboardInTheSearchBox)
{
    // The window is made active before the page exists, because Qt Quick gives active focus only
    // within an active window. The focus checked below then comes with the opening of the page.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    openScreen();
    QQuickItem *box = item(QStringLiteral("patientSearchInput"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(spinUntil([&] { return window->activeFocusItem() == box; }))
        << "the keyboard is on "
        << (window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString()
                                      : std::string("nothing"));
    // Real key events sent to the window, unlike type(), so the letters arrive only if the box
    // truly has the focus.
    for (const char key : {'A', 'd', 'a'})
        QTest::keyClick(window.get(), key);
    EXPECT_EQ(box->property("text").toString(), QStringLiteral("Ada"));
}

TEST_F(PatientSearchScreenShown, TabReachesTheBoxThenEveryCardInReadingOrder)
{
    openScreen();
    searchFor(QStringLiteral("le"));
    resize(900, 2400);
    draw();
    window->requestActivate();
    item(QStringLiteral("patientSearchInput"))->forceActiveFocus(Qt::TabFocusReason);
    QStringList reached;
    // The focused item is noted before each Tab, so the box itself is recorded first. Twelve steps
    // leave room for other controls between the box and the four cards, and items without a name
    // are skipped.
    for (int step = 0; step < 12; ++step) {
        QQuickItem *focused = window->activeFocusItem();
        if (focused != nullptr && !focused->objectName().isEmpty())
            reached << focused->objectName();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &tab);
    }
    const QStringList cards{QStringLiteral("patient-search-result-patient-1"),
                            QStringLiteral("patient-search-result-patient-2"),
                            QStringLiteral("patient-search-result-patient-3"),
                            QStringLiteral("patient-directory-result-dir-5005")};
    // Each card must come later than the one before it, but not directly after it. A card never
    // reached has index -1 and fails; max() then keeps the last good position, so with the box at
    // 0, patient-1 at 2 and patient-2 missing, patient-3 is still compared with 2.
    qsizetype last = reached.indexOf(QStringLiteral("patientSearchInput"));
    ASSERT_GE(last, 0) << reached.join(u' ').toStdString();
    for (const QString &card : cards) {
        const qsizetype at = reached.indexOf(card);
        EXPECT_GT(at, last) << card.toStdString() << " in " << reached.join(u' ').toStdString();
        last = std::max(last, at);
    }

    // Return on a focused card opens it, as a tap does.
    item(QStringLiteral("patient-search-result-patient-2"))->forceActiveFocus(Qt::TabFocusReason);
    // The second card is used so that opening the first one by mistake would be noticed.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    ASSERT_TRUE(chartOpens());
    EXPECT_EQ(chartArguments().value(QStringLiteral("patient")).value<Patient>().id,
              QStringLiteral("patient-2"));
}

} // namespace
} // namespace np::test
