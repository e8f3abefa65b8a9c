// The Review & sign dialog, drawn offscreen over a real sign-off session of a
// clinician signed in through the hosted flow, against the contract backend,
// with every retry wait on the manual clock.

#include "tests/workspace/sign_off_fixture.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include "app/workspace/addendum_targets.h"
#include "app/workspace/sign_off_controller.h"
#include "app/workspace/sign_off_dialog_model.h"
#include "foundation/spawn.h"
#include "tests/support/contract_fault.h"
#include "tests/support/signature_documents.h"

#include <QKeyEvent>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

// Each test builds a sign-off controller from the fixture's draft document, opens the QML dialog
// over it in one test window, and compares what the dialog shows with the controller's state. The
// draft, the target list and the injected faults belong to the fixture and must be set before the
// controller or request that reads them. Requests then run through the event loop, so a test waits
// for the controller and redraws the window before it looks at items by object name. Input arrives
// as key and mouse events or as signals invoked on the items, and closing is seen through the
// dialog's aboutToHide signal.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using State = CanonicalSignState;

const QString kTargetsRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace/addendum-targets");

// The order matters: shownActions() walks this list, and the state test compares its result with
// an ordered list. An expected list written in another order would fail even with the right
// buttons on screen. The buttons of the target list are not included, so tests check those by
// name.
const QStringList kActions{
    QStringLiteral("signOffRetryTime"),      QStringLiteral("signOffRetryMdm"),
    QStringLiteral("signOffCloseForReview"), QStringLiteral("signOffConfirm"),
    QStringLiteral("signOffDone"),
};

// Holds one window and at most one open dialog per test. The controllers go to the base fixture
// through keep(), so they outlive the dialogs that point at them.
class SignOffDialog : public SignOffSessionTest {
public:
    void SetUp() override
    {
        SignOffSessionTest::SetUp();
        // GoogleTest still calls TearDown after a skip in SetUp, so `screen` and `dialog` can both
        // be null there. Deleting a null dialog and resetting an empty pointer do nothing.
        if (IsSkipped())
            return;
        screen = std::make_unique<WorkspaceScreen>();
        screen->window.resize(640, 1400);
    }

    void TearDown() override
    {
        // The order is needed: the dialog is parented to the window's content item and was created
        // by the screen's engine, and it refers to a controller kept by the base fixture. It
        // therefore goes first, then the screen, then the session.
        closeDialog();
        screen.reset();
        SignOffSessionTest::TearDown();
    }

    // Builds a new controller on each call from the draft as it stands at that moment, so a test
    // that changes `draft` must do so before calling this. The three callbacks answer true without
    // looking at their input, so no test here covers a refusal from them.
    CanonicalSignOffController &session()
    {
        return keep(std::make_unique<CanonicalSignOffController>(
            draftRecord(), makeGateway(), [] { return true; },
            [](const CanonicalDraftWorkspace &) { return true; },
            [](const CanonicalDraftWorkspace &) { return true; },
            ClinicianSignaturePreferences::fromJson(signaturePreferencesJson(3))));
    }

    // The dialog over `signOff`, open in the test window as the navigator would show it.
    QObject *openDialog(CanonicalSignOffController &signOff)
    {
        // The state test opens one dialog after another in the same window. Removing the previous
        // one first keeps its items from being found under the same object names.
        closeDialog();
        QQmlComponent component(
            &screen->engine,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalSignOffDialog.qml")));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The properties are set before the object is completed, so its bindings never run without
        // a controller. The popup needs the window's content item as its parent to appear in that
        // window. The caller owns the created object, which closeDialog() deletes; the component
        // itself is local and may go earlier.
        dialog = component.createWithInitialProperties(
            {{QStringLiteral("signOff"), QVariant::fromValue<QObject *>(&signOff)},
             {QStringLiteral("patientName"), QStringLiteral("Ada Example")},
             {QStringLiteral("parent"), QVariant::fromValue(screen->window.contentItem())}});
        EXPECT_NE(dialog, nullptr) << component.errorString().toStdString();
        screen->dialog = dialog;
        QMetaObject::invokeMethod(dialog, "open");
        // A Qt Quick popup reports `opened` only once its enter transition has finished, so
        // waiting for it keeps later checks from reading a half-opened dialog.
        EXPECT_TRUE(spinUntil([this] { return dialog->property("opened").toBool(); }));
        screen->draw();
        return dialog;
    }
    void closeDialog()
    {
        // Deleting the object also clears the QPointer, so a second call deletes null and is
        // harmless. The events already posted are then run before a new dialog or the teardown
        // follows.
        delete dialog.data();
        QCoreApplication::processEvents();
    }

    QQuickItem *find(const QString &name) const { return screen->find(name); }
    bool shown(const QString &name) const { return screen->shown(name); }
    QString text(const QString &name) const { return screen->text(name); }
    QStringList shownActions() const
    {
        QStringList names;
        for (const QString &name : kActions) {
            if (shown(name))
                names << name;
        }
        return names;
    }
    // Escape as the dialog's panel receives it, wherever the keyboard is inside it.
    void pressEscape()
    {
        // The events go straight to the panel instead of through the window, so the result does
        // not depend on which item has focus. A missing panel ends only this helper, not the
        // calling test.
        QQuickItem *panel = find(QStringLiteral("canonicalSignOffDialogPanel"));
        ASSERT_NE(panel, nullptr);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &release);
    }
    // The QPointer test comes first because the dialog may already have been deleted.
    bool dialogVisible() const { return dialog && dialog->property("visible").toBool(); }

    // Drives a fresh session to `state` through the backend.
    CanonicalSignOffController &reach(State state)
    {
        // This must come before session(), which reads the draft once. The two MDM cases then
        // dereference billingMdm() and its attestation, which have to be present by that time.
        if (state == State::savingMdm || state == State::mdmNeedsRetry)
            billTheDraft();
        CanonicalSignOffController &controller = session();
        switch (state) {
        case State::review:
            break;
        case State::signing:
            inject("POST", kSignRoute, 1, ContractFault::hold());
            spawn(controller.sign());
            // Waits until the request has reached the backend and is held there, so the dialog is
            // looked at while signing is truly in progress.
            spinUntil([this] { return backend.heldCount() > 0; });
            break;
        case State::needsRetry: {
            // A signed answer without the signature it was given.
            Json unverified = signedReply();
            unverified.erase("signatureAppearance");
            // The status is 201, a success, but the body lacks the signature appearance. The
            // controller cannot confirm the result, so it ends in `needsRetry` and not in
            // `signedOff`.
            inject("POST", kSignRoute, 1, ContractFault::answer(ContractReply::json(201, unverified)));
            spawn(controller.sign());
            waitFor(controller);
            break;
        }
        case State::needsReview:
            // The two error answers separate the outcomes: 422 with this code leads to
            // `needsReview`, where the note can still be reopened, while the 404 used for `closed`
            // ends the workspace.
            inject("POST", kSignRoute, 1,
                   ContractFault::answer(
                       ContractReply::error(422, "CANONICAL_SIGN_OFF_INCOMPLETE", "Incomplete.")));
            spawn(controller.sign());
            waitFor(controller);
            break;
        case State::signedOff:
            spawn(controller.sign());
            waitFor(controller);
            break;
        case State::closed:
            inject("POST", kSignRoute, 1,
                   ContractFault::answer(ContractReply::error(404, "NOT_FOUND", "Gone.")));
            spawn(controller.sign());
            waitFor(controller);
            break;
        case State::savingMdm:
            inject("PATCH", kPatchRoute, 1, ContractFault::hold());
            spawn(controller.saveMdmAttestation(draftRecord().billingMdm()->attestation()->toInput()));
            spinUntil([this] { return backend.heldCount() > 0; });
            break;
        case State::mdmNeedsRetry:
            inject("PATCH", kPatchRoute, 3, ContractFault::dropConnection());
            spawn(controller.saveMdmAttestation(draftRecord().billingMdm()->attestation()->toInput()));
            // Retry waits pass only when the manual clock is advanced, so waiting alone would
            // never finish. Each step moves the clock by one second, then runs the event loop for
            // 20 ms of real time, since the predicate is never true, to let the network work
            // proceed. The loop stops once the controller is idle, or after 40 steps, which is 40
            // seconds of clock time and about 0.8 seconds of real time.
            for (int step = 0; step < 40 && controller.isBusy(); ++step) {
                advance(1s);
                spinUntil([] { return false; }, 20ms);
            }
            waitFor(controller);
            break;
        default:
            ADD_FAILURE() << "no way to " << canonicalSignStateName(state).toStdString();
        }
        // An EXPECT is used because an ASSERT cannot return from a function with a result. A wrong
        // state is reported here, and the test goes on with the controller it got.
        EXPECT_EQ(controller.state(), state);
        return controller;
    }

    std::unique_ptr<WorkspaceScreen> screen;
    QPointer<QObject> dialog;
};

TEST_F(SignOffDialog, EachStateSaysWhereSigningStandsOffersItsActionsAndClosesOnlyWhenSafe)
{
    // One row of expectations for a state. `actions` must follow the order of kActions, and
    // `message` is UTF-8 because some texts contain an ellipsis character.
    struct Case {
        State state;
        const char *message;
        QStringList actions;
        bool closesByEscape;
        bool progress;
    };
    // The rows keep a rule: where Escape is refused, there is no close or done button either. That
    // holds for the two states with a request running and for `mdmNeedsRetry`, whose one way
    // forward is to retry the save. `signOffRetryTime` is in no row, so it is expected to stay
    // hidden in all of them.
    const std::vector<Case> cases{
        {State::review,
         "Signing confirms this saved note accurately reflects your clinical review, including any "
         "uncertainty "
         "or unresolved conflicts preserved in it.",
         {QStringLiteral("signOffCloseForReview"), QStringLiteral("signOffConfirm")},
         true,
         false},
        {State::signing, "Signing the reviewed note…", {}, false, true},
        {State::needsRetry,
         "The signature could not be confirmed. Check again to safely retry the same reviewed note.",
         {QStringLiteral("signOffCloseForReview"), QStringLiteral("signOffConfirm")},
         true,
         false},
        {State::needsReview,
         "The saved note needs another review. Return to the workspace to load its latest state before "
         "signing.",
         {QStringLiteral("signOffCloseForReview")},
         true,
         false},
        {State::signedOff,
         "Signed. This note is now immutable. It is eligible for authorized clinical context after "
         "processing "
         "completes.",
         {QStringLiteral("signOffDone")},
         true,
         false},
        {State::closed,
         "This clinical workspace is no longer available. Open the note again from the patient chart.",
         {QStringLiteral("signOffDone")},
         true,
         false},
        {State::savingMdm, "Saving your reviewed MDM level…", {}, false, true},
        {State::mdmNeedsRetry,
         "The MDM-level save could not be confirmed. Check again to continue the same save safely.",
         {QStringLiteral("signOffRetryMdm")},
         false,
         false},
    };
    for (const Case &c : cases) {
        const std::string name = canonicalSignStateName(c.state).toStdString();
        SCOPED_TRACE(name);
        // Every pass gets its own controller and dialog, while the backend, window and draft carry
        // over from the row before.
        CanonicalSignOffController &controller = reach(c.state);
        openDialog(controller);
        ASSERT_TRUE(dialogVisible());
        EXPECT_EQ(text(QStringLiteral("signOffStateMessage")), QString::fromUtf8(c.message));
        EXPECT_EQ(shownActions(), c.actions);
        EXPECT_EQ(shown(QStringLiteral("signOffProgress")), c.progress);
        EXPECT_EQ(dialog->property("title").toString(), c.state == State::signedOff
                                                            ? QStringLiteral("Note signed")
                                                            : QStringLiteral("Review & sign"));
        // These two states show the same pair of buttons, so only the wording tells a first
        // signing from a repeated check.
        if (c.state == State::review || c.state == State::needsRetry) {
            EXPECT_EQ(text(QStringLiteral("signOffConfirm")), c.state == State::review
                                                                  ? QStringLiteral("Confirm review & sign")
                                                                  : QStringLiteral("Check signature again"));
            EXPECT_EQ(text(QStringLiteral("signOffCloseForReview")),
                      c.state == State::review ? QStringLiteral("Return to note")
                                               : QStringLiteral("Close for review"));
            EXPECT_TRUE(find(QStringLiteral("signOffConfirm"))->isEnabled());
        }
        if (c.state == State::signing || c.state == State::needsRetry || c.state == State::mdmNeedsRetry
            || c.state == State::review)
            screen->keepInFourThemes(QStringLiteral("sign-off-dialog-") + QString::fromStdString(name));

        // The navigator pops a dialog as it starts to hide.
        QSignalSpy hiding(dialog, SIGNAL(aboutToHide()));
        // The key events are delivered synchronously and aboutToHide comes at the start of
        // closing, so the count can be read at once, without waiting for the exit transition.
        pressEscape();
        EXPECT_EQ(hiding.count() > 0, c.closesByEscape) << "Escape";
        // The `signing` and `savingMdm` rows still have a held request. Releasing it and waiting
        // lets the controller finish before the next row replaces the dialog and injects its own
        // fault.
        backend.releaseHeld();
        waitFor(controller);
    }
}

// The keyboard starts on the review, never on an action, so a stray Return
// or Space as it opens signs nothing; Tab reaches "Confirm review & sign",
// whose Return signs, and "Note signed" then has the keyboard on "Done",
// with its ring.
TEST_F(SignOffDialog, OpensOnTheReviewSoAStrayKeySignsNothingAndEndsOnDone)
{
    QQuickWindow &window = screen->window;
    // Keyboard focus is only given to items in an active window, so without this step the focus
    // checks below could not hold.
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Counts the sign requests the backend has received so far, by method and path ending, so the
    // note's id is not needed. A repeated request would raise the count, which makes the later
    // check for exactly one meaningful.
    const auto signRequests = [this] {
        int count = 0;
        for (const ContractRequest &request : backend.requests())
            count += request.method == "POST" && request.path.endsWith(QStringLiteral("/sign")) ? 1 : 0;
        return count;
    };
    const auto focusedName = [&window] {
        QQuickItem *focused = window.activeFocusItem();
        return focused ? focused->objectName().toStdString() : std::string("nothing");
    };
    CanonicalSignOffController &controller = reach(State::review);
    openDialog(controller);
    QQuickItem *review = find(QStringLiteral("signOffBillingReview"));
    ASSERT_NE(review, nullptr);
    // Focus may arrive a little after the dialog opens, hence the wait. isAncestorOf is false for
    // the item itself, so focus must be on something inside the billing review, not on the review
    // item.
    ASSERT_TRUE(spinUntil([&] {
        return window.activeFocusItem() && review->isAncestorOf(window.activeFocusItem());
    })) << "the keyboard starts on "
        << focusedName();
    for (const QString &action : kActions)
        EXPECT_NE(window.activeFocusItem(), find(action)) << action.toStdString();

    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Space);
    // Lets pending work run before the checks. Otherwise a request started by one of the two keys
    // could still be on its way, and the count of zero would prove little.
    settle();
    EXPECT_EQ(controller.state(), State::review);
    EXPECT_EQ(signRequests(), 0);
    EXPECT_TRUE(dialogVisible());

    QQuickItem *confirm = find(QStringLiteral("signOffConfirm"));
    // The limit of 60 only stops the loop if Tab never reaches the button; it is not the expected
    // number of stops. The ASSERT after it then reports the failure.
    for (int press = 0; press < 60 && window.activeFocusItem() != confirm; ++press)
        QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), confirm) << "Tab does not reach it";
    QTest::keyClick(&window, Qt::Key_Return);
    waitFor(controller);
    ASSERT_EQ(controller.state(), State::signedOff);
    EXPECT_EQ(signRequests(), 1);
    screen->draw();
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Note signed"));
    QQuickItem *done = find(QStringLiteral("signOffDone"));
    // Qt Quick Controls sets `visualFocus` only when focus came by a keyboard reason such as Tab.
    // Checking active focus alone would pass even if no ring were drawn.
    EXPECT_TRUE(spinUntil([&] {
        return window.activeFocusItem() == done && done->property("visualFocus").toBool();
    })) << "the keyboard is on "
        << focusedName();
    screen->keepInFourThemes(QStringLiteral("sign-off-dialog-signed-done"));

    QSignalSpy hiding(dialog, SIGNAL(aboutToHide()));
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_GT(hiding.count(), 0) << "Return on Done closes it";
}

TEST_F(SignOffDialog, AClickOutsideNeverClosesIt)
{
    CanonicalSignOffController &controller = reach(State::review);
    openDialog(controller);
    QSignalSpy hiding(dialog, SIGNAL(aboutToHide()));
    // The point lies in the corner of the 640 by 1400 window, so the test relies on the panel
    // leaving that corner free.
    QTest::mouseClick(&screen->window, Qt::LeftButton, {}, QPoint(4, 4));
    screen->draw();
    EXPECT_EQ(hiding.count(), 0);
}

TEST_F(SignOffDialog, ASignedAddendumKeepsItsSummaryReadOnlyWithoutPreviewOrBillingReview)
{
    // The document is replaced before session() reads it, and gets the fixture's patient and
    // encounter so that it matches the session around it.
    draft = addendumDraftDocument("Corrected the medication list.");
    draft["patientId"] = kPatient.toStdString();
    draft["encounterId"] = kEncounter.toStdString();
    CanonicalSignOffController &controller = session();
    openDialog(controller);
    EXPECT_FALSE(shown(QStringLiteral("canonical-note-kind"))) << "a saved addendum is not chosen again";
    ASSERT_TRUE(shown(QStringLiteral("canonical-addendum-summary")));
    // The same item is read again after signing, so the check also relies on the dialog keeping
    // this field and switching it to read-only, not building a new one.
    QQuickItem *summary = find(QStringLiteral("canonical-addendum-summary"));
    EXPECT_EQ(summary->property("text").toString(), QStringLiteral("Corrected the medication list."));
    EXPECT_FALSE(summary->property("readOnly").toBool()) << "editable while reviewing";
    EXPECT_TRUE(shown(QStringLiteral("signOffSignature")));
    EXPECT_TRUE(shown(QStringLiteral("signOffBillingReview")));
    EXPECT_EQ(text(QStringLiteral("signOffProfileName")), controller.workspace()->profile().display());
    EXPECT_EQ(text(QStringLiteral("signOffPatientName")), QStringLiteral("Ada Example"));

    spawn(controller.sign());
    waitFor(controller);
    ASSERT_EQ(controller.state(), State::signedOff);
    screen->draw();
    EXPECT_TRUE(shown(QStringLiteral("canonical-addendum-summary")));
    EXPECT_TRUE(summary->property("readOnly").toBool());
    EXPECT_EQ(summary->property("text").toString(), QStringLiteral("Corrected the medication list."));
    EXPECT_FALSE(shown(QStringLiteral("signOffSignature")));
    EXPECT_FALSE(shown(QStringLiteral("signOffBillingReview")));
    screen->keepInFourThemes(QStringLiteral("sign-off-dialog-signed"));
}

TEST_F(SignOffDialog, ChoosingAnAddendumListsItsTargetsAndTakesOnlyAnEligibleOne)
{
    // The expected labels contain English date text, so the default locale is fixed before the
    // dialog is created. The last statement of the test sets it back to the system's.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The edits give the page one row for each case: the first target is eligible but has no
    // version, and the second has a version but is not eligible. The cursor announces a further
    // page, which brings up the button for older notes.
    targets["notes"][1]["eligible"] = false;
    targets["notes"][0].erase("familyVersion");
    targets["nextCursor"] = "older-1";
    CanonicalSignOffController &controller = session();
    openDialog(controller);
    ASSERT_TRUE(shown(QStringLiteral("canonical-note-kind")));
    EXPECT_FALSE(shown(QStringLiteral("signOffTargetChoices")));

    QObject *kind = find(QStringLiteral("canonical-note-kind"));
    // Emits the selector's signal as a user's choice would, with index 1 standing for the
    // addendum. This starts the loading of targets.
    QMetaObject::invokeMethod(kind, "activated", Q_ARG(int, 1));
    waitFor(controller);
    // Target loading has its own flag, so it is waited for in addition to the controller.
    spinUntil([&controller] { return !controller.targetsLoading(); });
    screen->draw();
    ASSERT_TRUE(shown(QStringLiteral("signOffTargetList")));
    EXPECT_TRUE(shown(QStringLiteral("signOffOlderTargets")));
    EXPECT_TRUE(shown(QStringLiteral("signOffRefreshTargets")));
    EXPECT_FALSE(find(QStringLiteral("signOffConfirm"))->isEnabled())
        << "an addendum needs its original note";

    QQuickItem *mine = find(QStringLiteral("canonical-addendum-target-target-0"));
    QQuickItem *preparing = find(QStringLiteral("canonical-addendum-target-target-1"));
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(preparing, nullptr);
    EXPECT_TRUE(mine->isEnabled());
    EXPECT_FALSE(preparing->isEnabled()) << "a note whose export is preparing cannot be chosen";
    // Both rows contain an item with this name, so the search starts from the row and not from the
    // whole screen.
    EXPECT_TRUE(findNamed(preparing, QStringLiteral("signOffTargetPreparing"))->property("visible").toBool());
    EXPECT_FALSE(findNamed(mine, QStringLiteral("signOffTargetPreparing"))->property("visible").toBool());

    // The date is converted to local time, so the test passes in any time zone. At UTC the text is
    // "Mar 1, 2026"; at UTC-10 the same moment is 22:00 on the previous day, giving "Feb 28,
    // 2026".
    const QString documented =
        QDateTime::fromString(QStringLiteral("2026-03-01T08:00:00.000Z"), Qt::ISODateWithMs)
            .toLocalTime()
            .toString(QStringLiteral("MMM d, yyyy"));
    const QVariantList rows =
        qvariant_cast<CanonicalSignOffDialogModel *>(dialog->property("viewModel"))->targets();
    ASSERT_EQ(rows.size(), 2);
    const QString mineLabel = rows[0].toMap().value(QStringLiteral("label")).toString();
    const QString careTeamLabel = rows[1].toMap().value(QStringLiteral("label")).toString();
    EXPECT_TRUE(mineLabel.startsWith(documented + QStringLiteral(", "))) << mineLabel.toStdString();
    EXPECT_TRUE(mineLabel.endsWith(QStringLiteral(" · My note"))) << "no version without one";
    EXPECT_TRUE(careTeamLabel.endsWith(QStringLiteral(" · Care team · Version 1")))
        << careTeamLabel.toStdString();

    // Invoking the signal directly bypasses the disabled state, which would stop a real click. It
    // shows that an ineligible target is also refused behind the button.
    QMetaObject::invokeMethod(preparing, "clicked");
    EXPECT_FALSE(controller.selectedTarget().has_value());
    QMetaObject::invokeMethod(mine, "clicked");
    screen->draw();
    ASSERT_TRUE(controller.selectedTarget().has_value());
    EXPECT_EQ(text(QStringLiteral("signOffSelectedTargetTitle")), QStringLiteral("Progress note 0"));
    EXPECT_EQ(text(QStringLiteral("signOffSelectedTargetLabel")), mineLabel);
    EXPECT_TRUE(shown(QStringLiteral("signOffChangeTarget")));
    EXPECT_FALSE(shown(QStringLiteral("signOffTargetList")));

    QQuickItem *summary = find(QStringLiteral("canonical-addendum-summary"));
    ASSERT_NE(summary, nullptr);
    // Setting the field's text must reach the controller's addendum. With a target chosen and a
    // reason present, confirming becomes possible.
    summary->setProperty("text", QStringLiteral("Corrected the allergy list."));
    EXPECT_EQ(controller.addendum()->reason(), QStringLiteral("Corrected the allergy list."));
    EXPECT_TRUE(find(QStringLiteral("signOffConfirm"))->isEnabled());
    screen->keepInFourThemes(QStringLiteral("sign-off-dialog-addendum"));

    // Typing stops at the limit; a longer summary set by other means is refused.
    summary->setProperty("text", QString(1999, QLatin1Char('a')) + QStringLiteral("   "));
    EXPECT_FALSE(shown(QStringLiteral("signOffSummaryError")));
    // The text set above has 1999 letters and 3 spaces, 2002 characters in all. With the limit of
    // 2,000 named in the error below, the field keeps the letters and one space, and no error
    // appears.
    EXPECT_EQ(summary->property("text").toString().size(), CanonicalSignOffDialogModel::maxSummaryLength)
        << "typing stops at the limit";
    // Goes to the controller directly, past the field that cuts long text. At 2001 characters the
    // summary is one over the limit, so the error shows and confirming is blocked.
    controller.editAddendumSummary(QString(2001, QLatin1Char('b')));
    screen->draw();
    EXPECT_TRUE(shown(QStringLiteral("signOffSummaryError")));
    EXPECT_EQ(text(QStringLiteral("signOffSummaryError")),
              QStringLiteral("Keep the summary within 2,000 characters."));
    EXPECT_FALSE(find(QStringLiteral("signOffConfirm"))->isEnabled());
    QLocale::setDefault(QLocale::system());
}

TEST_F(SignOffDialog, AFailedPageOffersToRetryAndAnEmptyOneSaysSo)
{
    CanonicalSignOffController &controller = session();
    openDialog(controller);
    // The fault is injected before choosing an addendum, because that choice sends the request. It
    // applies once, so the retry below gets the backend's normal answer.
    inject("GET", kTargetsRoute, 1, ContractFault::answer(ContractReply::error(503, "UNAVAILABLE", "Down.")));
    controller.chooseAddendum(true);
    waitFor(controller);
    spinUntil([&controller] { return !controller.targetsLoading(); });
    screen->draw();
    EXPECT_EQ(text(QStringLiteral("signOffTargetsError")),
              QStringLiteral("Note choices could not be loaded. Try again."));
    ASSERT_TRUE(shown(QStringLiteral("signOffRetryTargets")));
    // A failed load must not look like an empty list: the two messages exclude each other, here
    // and after the retry.
    EXPECT_FALSE(shown(QStringLiteral("signOffNoTargets")));

    // The list is emptied before the retry is clicked, so the second request succeeds with no
    // notes in it.
    targets["notes"] = Json::array();
    QMetaObject::invokeMethod(find(QStringLiteral("signOffRetryTargets")), "clicked");
    spinUntil([&controller] { return !controller.targetsLoading(); });
    settle();
    screen->draw();
    EXPECT_FALSE(shown(QStringLiteral("signOffTargetsError")));
    EXPECT_TRUE(shown(QStringLiteral("signOffNoTargets")));
    EXPECT_EQ(text(QStringLiteral("signOffNoTargets")), QStringLiteral("No finalized notes are available."));
}

} // namespace
} // namespace np::test
