// The billing assistance section as the clinician reads it, drawn offscreen
// over real draft, coding and sign-off controllers against the stateful
// workspace contract through the session gateway, on the manual clock.

#include "tests/workspace/billing_review_fixture.h"

#include "app/workspace/billing_review_panel_model.h"
#include "app/workspace/billing_time_review_model.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Static QML plugins have to be named in the program, or the linker may drop them and the import
// fails when the screen loads. The macro stands outside the namespaces because it refers to a
// global symbol.
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using State = CanonicalSignState;

// Expected in the time panel once its minutes are saved; the MDM panel has a sentence of its own.
const QString kTimeSaved = QStringLiteral("This saved, reviewed statement will be included when you sign.");
// The upper bound is one day, as 24 hours of 60 minutes make 1,440. The text contains an en dash,
// which has to match the screen exactly.
const QString kMinutesError = QStringLiteral("Enter 1–1,440 whole minutes of actual qualifying time.");

// Adds a drawn screen to the controllers of the base fixture. A test prepares the draft, opens the
// controllers, calls show() and then finds items by object name. After an action it draws again
// before reading what the screen shows.
class BillingPanels : public BillingReviewTest {
public:
    void TearDown() override
    {
        // The screen goes first because its scene holds plain pointers to the coding and sign-off
        // controllers, which the base fixture owns.
        screen.reset();
        BillingReviewTest::TearDown();
    }

    // The section over the controllers opened, after its first frame.
    void show()
    {
        // The section makes its own.
        billing.reset();
        screen = std::make_unique<WorkspaceScreen>();
        // The controller is passed as a plain QObject pointer and stays owned by the fixture, so
        // it has to outlive the screen.
        QVariantMap properties{{QStringLiteral("coding"), QVariant::fromValue<QObject *>(coding.get())}};
        // Without a sign-off controller the property is left out rather than set to null.
        if (signOff)
            properties.insert(QStringLiteral("signOff"), QVariant::fromValue<QObject *>(signOff.get()));
        // A failed ASSERT ends this helper, not the test that called it, and it requires the
        // helper to return void.
        ASSERT_NE(screen->open("CanonicalBillingReviewPanel.qml", properties), nullptr);
        settle();
        screen->draw();
    }

    // Needs an open screen whose viewModel property holds this type; for another type the cast
    // would give null.
    CanonicalBillingReviewPanelModel &model() const
    {
        return *qvariant_cast<CanonicalBillingReviewPanelModel *>(screen->root->property("viewModel"));
    }

    // A saved context, through the coding controller as another screen would save it.
    void saveContext(const char *family, const char *status, const char *method)
    {
        // Works on a copy of the current context, so the fields not set here, such as the service
        // date, are saved again unchanged. The coding workspace has to be loaded, so open() comes
        // first.
        CodingServiceContext context = coding->workspace()->serviceContext;
        context.serviceFamily = QString::fromLatin1(family);
        context.patientStatus = QString::fromLatin1(status);
        context.codingMethod = QString::fromLatin1(method);
        // The save is run and the coding controller settled before returning, so a following
        // show() starts from the saved context.
        runTask(coding->changeContext(context));
        settleCoding();
    }

    bool expanded() const
    {
        return screen->find(QStringLiteral("billing-assistance-panel"))->property("expanded").toBool();
    }
    void expand()
    {
        // The method toggles, so calling it on an open section would close it. The check makes
        // expand() harmless to repeat.
        if (!expanded())
            QMetaObject::invokeMethod(screen->find(QStringLiteral("billing-assistance-panel")), "toggle");
        screen->draw();
    }

    // Invoking the method directly would also work on a hidden or disabled button. The checks come
    // first so that a test cannot press what the clinician could not.
    void press(const QString &name)
    {
        QQuickItem *button = screen->find(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isVisible()) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "press"));
    }

    QString subtitle() const { return screen->text(QStringLiteral("billing-assistance-panelSubtitle")); }

    // Null when the scene holds no time model, so the caller has to check the result.
    BillingTimeReviewModel *timeModel() const { return screen->root->findChild<BillingTimeReviewModel *>(); }

    // Empty until show() has run; the helpers that read the scene use it without a check.
    std::unique_ptr<WorkspaceScreen> screen;
};

TEST_F(BillingPanels, ASignedNoteShowsWhatWasSavedWithoutActions)
{
    // The draft carries both an MDM and a time statement, which is why both retained panels are
    // expected below.
    billDraft(QStringLiteral("clinician_17"), QStringLiteral("clinician_17"));
    open(false);
    show();
    EXPECT_EQ(subtitle(), QStringLiteral("Saved billing details"));
    EXPECT_FALSE(expanded());
    expand();
    EXPECT_EQ(screen->text(QStringLiteral("canonical-saved-em-basis")),
              QStringLiteral("Medical decision making"));
    EXPECT_EQ(screen->text(QStringLiteral("billing-service-date")),
              QStringLiteral("Date of service: 2026-01-05"));
    EXPECT_EQ(screen->text(QStringLiteral("billing-saved-family")),
              QStringLiteral("Service family: Office / outpatient"));
    // The stored code as it was saved.
    EXPECT_EQ(screen->text(QStringLiteral("billing-saved-status")),
              QStringLiteral("Patient status: established"));
    EXPECT_FALSE(screen->shown(QStringLiteral("billing-editor")));
    EXPECT_FALSE(screen->shown(QStringLiteral("billing-mdm-panel")));
    EXPECT_FALSE(screen->shown(QStringLiteral("billing-time-panel")));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-retained-mdm")));
    EXPECT_EQ(screen->text(QStringLiteral("billing-retained-mdm-code")), QStringLiteral("E/M code: 99214"));
    // The omit button is missing on a signed note. On an open draft the same retained statement
    // does offer it, as the test with another clinician's level shows.
    EXPECT_FALSE(screen->shown(QStringLiteral("billing-retained-mdm-omit")));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-retained-time")));
    EXPECT_FALSE(screen->shown(QStringLiteral("billing-retained-time-omit")));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-saved-mdm-provenance")));
    EXPECT_TRUE(model().showsCodeReview());
    screen->keepInFourThemes(QStringLiteral("billing-signed"));
}

TEST_F(BillingPanels, AConfirmedMdmStatementIsSummarisedUntilTheDetailsChange)
{
    // The statement is recorded under the current user, which makes it count as confirmed. The
    // test with clinician_17 covers the opposite case.
    billDraft(me());
    open();
    show();
    EXPECT_EQ(subtitle(), QStringLiteral("Confirmed & saved"));
    EXPECT_FALSE(expanded());
    expand();
    EXPECT_EQ(screen->text(QStringLiteral("billing-confirmed-summary")),
              QStringLiteral("Office / outpatient · Established patient · MDM: Moderate"));
    EXPECT_EQ(screen->text(QStringLiteral("billing-confirmed-statement")),
              QStringLiteral("Medical decision making complexity for this encounter: Moderate."));
    EXPECT_EQ(screen->text(QStringLiteral("billing-confirmed-code")), QStringLiteral("E/M code: 99214"));
    EXPECT_FALSE(screen->shown(QStringLiteral("billing-editor")));
    screen->keepInFourThemes(QStringLiteral("billing-confirmed"));

    press(QStringLiteral("billing-change-details"));
    // A new frame is drawn before the checks, so that they read the editor and not the summary it
    // replaces.
    screen->draw();
    EXPECT_EQ(subtitle(), QStringLiteral("Confirmation needed"));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-service-family-office_outpatient")));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-patient-status-established")));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-basis-mdm")));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-mdm-panel")));
    EXPECT_EQ(screen->text(QStringLiteral("billing-mdm-status")),
              QStringLiteral("This saved, reviewed MDM level will be included when you sign."));
    EXPECT_EQ(screen->text(QStringLiteral("billing-mdm-code")), QStringLiteral("E/M code: 99214"));
    EXPECT_EQ(screen->text(QStringLiteral("billing-mdm-confirm")), QStringLiteral("Save & confirm MDM"));

    // Confirming again goes back to the summary once the save is adopted.
    answerStatement(false, Json{{"mdmLevel", "moderate"}, {"mdmLevelConfirmed", true}});
    // The server's answer is set up before the press, because the press is what starts the save.
    // Its input has the two members that the attestation's toInput() gives.
    press(QStringLiteral("billing-mdm-confirm"));
    settleCoding();
    screen->draw();
    // Back in review: the save has been adopted and the summary may return.
    EXPECT_EQ(signOff->state(), State::review);
    EXPECT_EQ(subtitle(), QStringLiteral("Confirmed & saved"));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-confirmed")));
}

TEST_F(BillingPanels, AnotherCliniciansMdmLevelIsNeverTakenAsConfirmed)
{
    // Someone other than the current user, so the saved level must not pass as this clinician's
    // own.
    billDraft(QStringLiteral("clinician_17"));
    open();
    show();
    EXPECT_EQ(subtitle(), QStringLiteral("Confirmation needed"));
    // Nothing has called expand(): the section opens by itself when a confirmation is needed.
    EXPECT_TRUE(expanded());
    EXPECT_EQ(
        screen->text(QStringLiteral("billing-mdm-warning")),
        QStringLiteral(
            "Another clinician recorded this MDM level. Confirm your own level or omit the statement."));
    EXPECT_FALSE(screen->shown(QStringLiteral("billing-mdm-unavailable")));
    // Neither chip may be selected, although moderate is the suggested level. A preselected chip
    // would turn confirming into a single click on someone else's choice.
    for (const char *level : {"billing-mdm-level-low", "billing-mdm-level-moderate"}) {
        QQuickItem *chip = screen->find(QString::fromLatin1(level));
        ASSERT_NE(chip, nullptr) << level;
        EXPECT_FALSE(chip->property("selected").toBool()) << level;
    }
    EXPECT_EQ(screen->text(QStringLiteral("billing-mdm-level-moderate")),
              QStringLiteral("Moderate (suggested)"));
    EXPECT_EQ(screen->text(QStringLiteral("billing-mdm-status")),
              QStringLiteral("The unconfirmed selection stays out of the signed note."));
    // There is nothing to confirm until a level is picked; the same button is enabled after the
    // press on low below.
    EXPECT_FALSE(screen->find(QStringLiteral("billing-mdm-confirm"))->isEnabled());
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-mdm-omit")));
    // Signing stays blocked while the other clinician's level is neither replaced nor omitted.
    EXPECT_FALSE(signOff->canConfirm());

    press(QStringLiteral("billing-mdm-level-low"));
    screen->draw();
    // Picking a chip changes local input and saves nothing, so the panel offers to confirm or
    // discard it.
    EXPECT_TRUE(signOff->hasUnsavedMdmInput());
    EXPECT_EQ(screen->text(QStringLiteral("billing-mdm-statement")),
              QStringLiteral("Medical decision making complexity for this encounter: Low."));
    EXPECT_EQ(screen->text(QStringLiteral("billing-mdm-status")),
              QStringLiteral("Confirm this MDM level or discard the unsaved selection before signing."));
    EXPECT_TRUE(screen->find(QStringLiteral("billing-mdm-confirm"))->isEnabled());
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-mdm-discard")));
    screen->keepInFourThemes(QStringLiteral("billing-mdm-other-clinician"));

    // Time chosen instead: the statement stays, with its warning and omit button.
    model().chooseMethod(2);
    // Draws the editor after the switch to time. The low level picked above is still unsaved, and
    // it has to stay visible as a reminder instead of being lost with the panel.
    screen->draw();
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-basis-time")));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-retained-mdm")));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-retained-mdm-warning")));
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-retained-mdm-omit")));
    EXPECT_EQ(screen->text(QStringLiteral("billing-unsaved-mdm")),
              QStringLiteral(
                  "Unsaved MDM input has not been included in the note. Return to Medical decision making "
                  "to confirm it, or discard the input before signing."));
}

TEST_F(BillingPanels, ASavedMethodTheFamilyDoesNotOfferIsShownButCannotBePicked)
{
    open();
    // The contract's check is switched off so that a combination the family does not offer can be
    // saved at all.
    contract->checkServiceContexts(false);
    saveContext("emergency_department", "not_applicable", "time");
    show();
    QQuickItem *basis = screen->find(QStringLiteral("billing-basis-time"));
    ASSERT_NE(basis, nullptr);
    // The saved but unsupported method is inserted at index 1, which moves medical decision making
    // to index 2. Code that maps an index to a method has to allow for this extra entry.
    EXPECT_EQ(basis->property("model").toStringList(),
              (QStringList{QStringLiteral("Not selected"), QStringLiteral("Saved: Time (unsupported here)"),
                           QStringLiteral("Medical decision making")}));
    EXPECT_EQ(basis->property("currentIndex").toInt(), 1);
    EXPECT_EQ(
        screen->text(QStringLiteral("billing-family-notice")),
        QStringLiteral("Emergency department E/M uses medical decision making. Time-based E/M assistance is "
                       "not available for this family."));

    // The disabled entry is refused; "Not selected" passes none.
    ASSERT_TRUE(QMetaObject::invokeMethod(basis, "activated", Q_ARG(int, 1)));
    // The signal is invoked directly with index 1, so the refusal must come from the handler and
    // not from the list's disabled look.
    EXPECT_FALSE(model().billing()->isDirty());
    // Index 0 clears the method. That differs from the saved "time", so the details become dirty.
    ASSERT_TRUE(QMetaObject::invokeMethod(basis, "activated", Q_ARG(int, 0)));
    screen->draw();
    EXPECT_TRUE(model().billing()->isDirty());
    EXPECT_FALSE(model().billing()->codingMethod());
    // The item's name ends in the current basis, so finding it as blank shows that the change has
    // reached the scene.
    EXPECT_TRUE(screen->shown(QStringLiteral("billing-basis-blank")));
    EXPECT_EQ(screen->text(QStringLiteral("billing-save-reminder")),
              QStringLiteral("Save your billing choices or use the saved details before signing."));
    // There are unsaved changes, but without a basis they cannot be saved, so being dirty is not
    // enough to enable the button.
    EXPECT_FALSE(screen->find(QStringLiteral("billing-save-details"))->isEnabled());
}

TEST_F(BillingPanels, TheTimePanelChecksTheMinutesAndConfirmsThem)
{
    // 90000 ms of audio are 1.5 minutes. Taken as half of the visit-related work, they give the 3
    // minutes expected below.
    billDraft({}, {}, 90000);
    open();
    saveContext("office_outpatient", "established", "time");
    show();
    ASSERT_TRUE(screen->shown(QStringLiteral("billing-time-panel")));
    EXPECT_EQ(screen->text(QStringLiteral("billing-time-estimate")),
              QStringLiteral(
                  "Starting estimates: 1.5 minutes of recorded encounter audio; 3 minutes total, assuming "
                  "the recorded conversation represents about half of your visit-related work. Confirm "
                  "or adjust to your actual qualifying time."));
    // The total estimate is filled in, not the 1.5 recorded minutes, and it still has to be
    // confirmed.
    EXPECT_EQ(screen->find(QStringLiteral("billing-time-minutes"))->property("text").toString(),
              QStringLiteral("3"));
    EXPECT_EQ(screen->text(QStringLiteral("billing-time-confirmed")), QStringLiteral("Save & confirm time"));
    EXPECT_EQ(screen->text(QStringLiteral("billing-time-status")),
              QStringLiteral("The unconfirmed estimate stays out of the signed note."));

    BillingTimeReviewModel *time = timeModel();
    ASSERT_NE(time, nullptr);
    // One value below the range, one above it, one that is not whole and an empty field.
    for (const char *typed : {"0", "1441", "12.5", ""}) {
        SCOPED_TRACE(typed);
        time->edit(QString::fromLatin1(typed));
        // Typing alone reports no error. From the second value on, this also shows that an edit
        // clears the message left by the previous attempt.
        EXPECT_TRUE(screen->text(QStringLiteral("billing-time-minutes-error")).isEmpty());
        // The button stays enabled for bad input, as press() checks; the minutes are judged when
        // it is pressed.
        press(QStringLiteral("billing-time-confirmed"));
        settle();
        EXPECT_EQ(screen->text(QStringLiteral("billing-time-minutes-error")), kMinutesError);
        // The refusal has to happen on the client, before a request for the workspace is sent.
        EXPECT_TRUE(workspaceRequestsTo("PATCH", QStringLiteral("/api/v2/notes/cn-ambient-draft/workspace"))
                        .isEmpty());
    }
    // Blanks around the number are ignored, so " 45 " reads as 45 in the statement.
    time->edit(QStringLiteral(" 45 "));
    screen->draw();
    EXPECT_EQ(screen->text(QStringLiteral("billing-time-statement")),
              QStringLiteral(
                  "Total E/M time personally spent on the date of this encounter: 45 minutes. Time spent "
                  "performing separately reported services is excluded."));
    EXPECT_EQ(screen->text(QStringLiteral("billing-time-status")),
              QStringLiteral("Confirm the changed time or omit the saved statement before signing."));
    screen->keepInFourThemes(QStringLiteral("billing-time"));

    // The flag is true for a time statement and false for the MDM answer used earlier. As there,
    // the answer has to be ready before the press.
    answerStatement(true, Json{{"serviceFamily", "office_outpatient"}, {"totalMinutes", 45}});
    press(QStringLiteral("billing-time-confirmed"));
    settleCoding();
    screen->draw();
    const Json sent = bodyOf(
        workspaceRequestsTo("PATCH", QStringLiteral("/api/v2/notes/cn-ambient-draft/workspace")).last());
    // The request carries the trimmed number as a JSON integer, not the typed text.
    EXPECT_EQ(sent["action"]["attestation"]["totalMinutes"], 45);
    EXPECT_EQ(signOff->state(), State::review);
    EXPECT_EQ(subtitle(), QStringLiteral("Confirmed & saved"));
    EXPECT_EQ(screen->text(QStringLiteral("billing-confirmed-summary")),
              QStringLiteral("Office / outpatient · Established patient · 45 qualifying minutes"));

    // Changing the details shows the saved minutes again.
    press(QStringLiteral("billing-change-details"));
    screen->draw();
    // The saved 45 takes precedence over the estimate of 3 when the editor opens again.
    EXPECT_EQ(screen->find(QStringLiteral("billing-time-minutes"))->property("text").toString(),
              QStringLiteral("45"));
    EXPECT_EQ(screen->text(QStringLiteral("billing-time-status")), kTimeSaved);
}

// A plain TEST without the fixture, since the function is static and needs neither controllers nor
// a screen.
TEST(BillingTimeEstimate, CapturedMinutesReadWholeOrWithOneDecimal)
{
    struct Case {
        qint64 ms;
        const char *shown;
    };
    // Dividing by 60000 gives minutes: 90000 is 1.5, and 100000 is 1.666..., rounded to 1.7. Whole
    // results have no decimal, so 120000 reads "2" and not "2.0".
    for (const Case &c : {Case{90000, "1.5"}, Case{120000, "2"}, Case{600000, "10"}, Case{100000, "1.7"}})
        EXPECT_EQ(BillingTimeReviewModel::capturedMinutes(c.ms), QString::fromLatin1(c.shown)) << c.ms;
}

} // namespace
} // namespace np::test
