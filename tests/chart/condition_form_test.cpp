// The condition form: the values it starts from, the payload it hands on,
// its check and its save, and the dialog itself on the navigator, offscreen,
// driven by the keyboard.

#include "app/chart/condition_form_model.h"
#include "app/net/api_exception.h"
#include "app/ui/app_navigator.h"
#include "app/ui/date_picker_model.h"
#include "app/ui/route_definition.h"
#include "app/ui/theme.h"
#include "foundation/manual_clock.h"
#include "foundation/one_shot.h"
#include "foundation/spawn.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/run_task.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

// The QML modules are linked in as static plugins. Without these references the linker may leave
// them out, and the engine would not find the pages and dialogs.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ChartPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// What the payload says, as the server would read it.
std::string payloadOf(const ConditionForm &form)
{
    // The dump is compact and keeps the order of the keys, so comparing it as text checks names,
    // values, nulls and order together.
    return form.payload().dump();
}

// ---------------------------------------------------------------------------
// Starting values and the payload.

TEST(ConditionFormPayload, StartsFromTheRowAndSendsItBack)
{
    // One row of the table: the condition the form starts from, the exact payload it must produce
    // untouched, and the onset as the form shows it.
    struct Case {
        const char *name;
        const char *row; // null: adding
        const char *payload;
        const char *onsetText;
    };
    // Together the rows give the order in which keys are tried: primary_display, display,
    // diagnosis_name for the name, clinical_status before status, and notes before note. An empty
    // or null value passes the turn to the next key.
    const Case cases[] = {
        {"adding", nullptr,
         R"({"display":"","clinicalStatus":"active","verificationStatus":"confirmed","notes":"",)"
         R"("onsetDateTime":null,"category":["problem-list-item"]})",
         "Not set"},
        {"the first key of each field wins",
         R"({"diagnosis_name":"Diagnosis","display":"Display","primary_display":"Primary","note":"Note",)"
         R"("notes":"Notes","status":"inactive","clinical_status":"remission",)"
         R"("verification_status":"provisional","onset_date_time":"2024-03-05T10:00:00Z"})",
         R"({"display":"Primary","clinicalStatus":"remission","verificationStatus":"provisional",)"
         R"("notes":"Notes","onsetDateTime":"2024-03-05T10:00:00.000Z","category":["problem-list-item"]})",
         "2024-03-05"},
        {"a chart row: its name and status under their own keys",
         R"({"factId":"c-1","factType":"conditions","diagnosis_name":"Asthma","status":"relapse",)"
         R"("category":"problem-list-item","recorded":null})",
         R"({"display":"Asthma","clinicalStatus":"relapse","verificationStatus":"confirmed","notes":"",)"
         R"("onsetDateTime":null,"category":["problem-list-item"]})",
         "Not set"},
        {"null and empty values are absent",
         R"({"primary_display":"","display":null,"diagnosis_name":"Gout","clinical_status":null,)"
         R"("status":"","notes":null,"note":"from note","verification_status":""})",
         R"({"display":"Gout","clinicalStatus":"active","verificationStatus":"confirmed",)"
         R"("notes":"from note","onsetDateTime":null,"category":["problem-list-item"]})",
         "Not set"},
        {"a status in another case is that choice; another status is kept",
         R"({"diagnosis_name":"Gout","status":"Resolved","verification_status":"unconfirmed"})",
         R"({"display":"Gout","clinicalStatus":"resolved","verificationStatus":"unconfirmed","notes":"",)"
         R"("onsetDateTime":null,"category":["problem-list-item"]})",
         "Not set"},
        {"an onset with an offset goes back as its UTC instant",
         R"({"diagnosis_name":"Gout","onset_date_time":"2024-03-05T23:30:00-02:00"})",
         R"({"display":"Gout","clinicalStatus":"active","verificationStatus":"confirmed","notes":"",)"
         R"("onsetDateTime":"2024-03-06T01:30:00.000Z","category":["problem-list-item"]})",
         "2024-03-06"},
        {"an onset that is no date is none",
         R"({"diagnosis_name":"Gout","onset_date_time":"since childhood"})",
         R"({"display":"Gout","clinicalStatus":"active","verificationStatus":"confirmed","notes":"",)"
         R"("onsetDateTime":null,"category":["problem-list-item"]})",
         "Not set"},
        {"texts pass unchanged, blanks included",
         R"({"primary_display":"  Type 2 Diabetes ","notes":" \"quoted\"\n second line "})",
         R"({"display":"  Type 2 Diabetes ","clinicalStatus":"active","verificationStatus":"confirmed",)"
         R"("notes":" \"quoted\"\n second line ","onsetDateTime":null,"category":["problem-list-item"]})",
         "Not set"},
        {"a row that is not an object reads as an empty one", R"(["Gout"])",
         R"({"display":"","clinicalStatus":"active","verificationStatus":"confirmed","notes":"",)"
         R"("onsetDateTime":null,"category":["problem-list-item"]})",
         "Not set"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A null row stands for adding and uses the default form; parsing is left to the rows that
        // have text.
        const ConditionForm form = c.row ? ConditionForm::fromCondition(Json::parse(c.row)) : ConditionForm();
        EXPECT_EQ(payloadOf(form), c.payload);
        EXPECT_EQ(form.onsetText().toStdString(), c.onsetText);
    }
}

// ---------------------------------------------------------------------------
// The model: its check, its choices and its save.

// A submit callback the test answers: it records each payload and waits for
// the test to say how the save went.
struct ScriptedSave {
    // The ways a save can end: the server says yes, says no, or the call throws, once with a plain
    // error and once with an HTTP status.
    enum class Answer { accepted, refused, failed, failedWithStatus };

    // The returned callback points back at this object, so the script must outlive the model that
    // holds the callback and any save still waiting.
    ConditionSubmit callback()
    {
        return [this](Json payload) -> QCoro::Task<bool> {
            // Recorded before the wait, so a test can look at the payload while the save is still
            // under way.
            payloads.push_back(payload);
            // Each save holds on to the gate that was current when it began. release() swaps in a
            // new one, and this copy is what still connects the two.
            OneShot waiting = gate;
            co_await waiting.wait();
            // Read only after the wait, so the outcome may be chosen as late as just before
            // release().
            switch (answer) {
            case Answer::failed:
                throw std::runtime_error("SQL error near 'conditions' at row 3");
            case Answer::failedWithStatus:
                throw ApiException(500, QStringLiteral("Internal details"));
            case Answer::refused:
                co_return false;
            case Answer::accepted:
                break;
            }
            co_return true;
        };
    }
    // Lets the waiting save finish with the current answer and returns once the queued events have
    // been handled.
    void release()
    {
        OneShot done = gate;
        // The fresh gate is in place before the old one completes; a save started in response
        // would otherwise wait on a gate that is already open.
        gate = {};
        done.complete();
        QCoreApplication::processEvents();
    }

    Answer answer = Answer::accepted;
    OneShot gate;
    std::vector<Json> payloads;
};

TEST(ConditionFormModelTest, TheNameIsRequiredButBlanksPass)
{
    ScriptedSave save;
    save.answer = ScriptedSave::Answer::refused;
    ConditionFormModel model(std::nullopt, save.callback());
    EXPECT_FALSE(model.editMode());
    EXPECT_EQ(model.title(), QStringLiteral("Add Problem"));
    EXPECT_EQ(model.submitText(), QStringLiteral("Add"));

    // The name is still empty, so the check stops the submit before the callback is called, as the
    // empty payload list shows.
    model.submit();
    EXPECT_EQ(model.nameError(), QStringLiteral("Required"));
    EXPECT_FALSE(model.submitting());
    EXPECT_TRUE(save.payloads.empty());

    // The check does not trim: three blanks count as a name and are sent as typed.
    model.setName(QStringLiteral("   "));
    EXPECT_TRUE(model.nameError().isEmpty()) << "typing clears the message";
    model.submit();
    EXPECT_TRUE(model.submitting());
    // The callback runs up to its wait inside submit(), so the payload is there without handling
    // any events.
    ASSERT_EQ(save.payloads.size(), 1u);
    EXPECT_EQ(save.payloads[0]["display"], "   ");
    // Ends the waiting save while the model and the script still exist.
    save.release();
}

TEST(ConditionFormModelTest, EditingKeepsTheNameAndOffersTheRowsOwnStatus)
{
    ScriptedSave save;
    // Neither status is spelled as a choice: "on-hold" matches none of them, and "Refuted" matches
    // one once case is ignored.
    const Json row = Json::parse(R"({"id":"cond-7","diagnosis_name":"Gout","status":"on-hold",)"
                                 R"("verification_status":"Refuted"})");
    ConditionFormModel model(row, save.callback());
    EXPECT_TRUE(model.editMode());
    EXPECT_EQ(model.title(), QStringLiteral("Edit Problem"));
    EXPECT_EQ(model.submitText(), QStringLiteral("Save"));

    // In edit mode the name is fixed, and setting it has no effect.
    model.setName(QStringLiteral("Something else"));
    EXPECT_EQ(model.name(), QStringLiteral("Gout"));

    // A status none of the choices names comes first, as the row has it, and
    // is what is sent until another is chosen.
    EXPECT_EQ(model.clinicalStatusLabels(),
              QStringList({QStringLiteral("on-hold"), QStringLiteral("Active"), QStringLiteral("Recurrence"),
                           QStringLiteral("Relapse"), QStringLiteral("Inactive"), QStringLiteral("Remission"),
                           QStringLiteral("Resolved")}));
    EXPECT_EQ(model.clinicalStatusIndex(), 0);
    EXPECT_EQ(model.verificationStatusLabels(),
              QStringList({QStringLiteral("Confirmed"), QStringLiteral("Provisional"),
                           QStringLiteral("Differential"), QStringLiteral("Refuted"),
                           QStringLiteral("Entered in Error")}));
    // "Refuted" was recognised as the fourth choice, so this list gets no extra entry, unlike the
    // clinical one.
    EXPECT_EQ(model.verificationStatusIndex(), 3);

    // With "on-hold" in front the usual choices move down by one: "Resolved" is at 6 here and
    // would be at 5 without it.
    model.chooseClinicalStatus(6);
    model.chooseVerificationStatus(4);
    model.chooseVerificationStatus(5); // out of range: ignored
    EXPECT_EQ(model.clinicalStatusIndex(), 6);
    EXPECT_EQ(model.form().clinicalStatus, QStringLiteral("resolved"));
    EXPECT_EQ(model.form().verificationStatus, QStringLiteral("entered-in-error"));
    // The row's own status remains on offer after another was chosen, so the user can go back to
    // it.
    model.chooseClinicalStatus(0);
    EXPECT_EQ(model.form().clinicalStatus, QStringLiteral("on-hold"));

    model.setNotes(QStringLiteral("Flares in winter"));
    // A local time is written without a zone mark, as the payload below shows, whereas an onset
    // read with an offset goes out in UTC with a Z. The leap day must survive unchanged.
    model.setOnset(QDateTime(QDate(2020, 2, 29), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(model.onsetText(), QStringLiteral("2020-02-29"));
    model.submit();
    ASSERT_EQ(save.payloads.size(), 1u);
    EXPECT_EQ(save.payloads[0].dump(),
              R"({"display":"Gout","clinicalStatus":"on-hold","verificationStatus":"entered-in-error",)"
              R"("notes":"Flares in winter","onsetDateTime":"2020-02-29T00:00:00.000",)"
              R"("category":["problem-list-item"]})");
    save.release();
}

TEST(ConditionFormModelTest, OnlyAnAcceptedSaveFinishesTheForm)
{
    using Answer = ScriptedSave::Answer;
    // How a save ends, whether the form then reports itself finished, and the message left behind.
    struct Case {
        const char *name;
        Answer answer;
        bool finished;
        const char *errorText;
    };
    const Case cases[] = {
        {"accepted", Answer::accepted, true, ""},
        {"answered false", Answer::refused, false, "Unable to save condition. Please try again."},
        {"failed", Answer::failed, false,
         "Unable to save condition. An unexpected error occurred. Please try again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSave save;
        save.answer = c.answer;
        ConditionFormModel model(std::nullopt, save.callback());
        int finished = 0;
        QObject::connect(&model, &ConditionFormModel::finished, [&finished] { ++finished; });
        model.setName(QStringLiteral("Asthma"));
        model.setNotes(QStringLiteral("Since 2001"));
        // When adding there is no extra entry, so index 1 is "Recurrence"; the later check of the
        // form's status rests on this.
        model.chooseClinicalStatus(1);
        model.submit();
        EXPECT_TRUE(model.submitting());

        // While it saves, nothing changes the form and a second save waits for none.
        model.submit();
        model.setNotes(QStringLiteral("changed meanwhile"));
        model.chooseClinicalStatus(2);
        model.clearOnset();
        EXPECT_EQ(save.payloads.size(), 1u);
        EXPECT_EQ(model.notes(), QStringLiteral("Since 2001"));

        save.release();
        EXPECT_FALSE(model.submitting());
        // The signal is counted, not just noticed, so finishing twice would fail as well.
        EXPECT_EQ(finished, c.finished ? 1 : 0);
        EXPECT_EQ(model.errorText().toStdString(), c.errorText);
        // What was typed stays for another try.
        EXPECT_EQ(model.name(), QStringLiteral("Asthma"));
        EXPECT_EQ(model.notes(), QStringLiteral("Since 2001"));
        EXPECT_EQ(model.form().clinicalStatus, QStringLiteral("recurrence"));

        // After a failure the same form is sent again. Both payloads must be equal, which shows
        // that neither the failed try nor the edits attempted during it changed anything.
        if (!c.finished) {
            save.answer = Answer::accepted;
            model.submit();
            EXPECT_TRUE(model.errorText().isEmpty()) << "a new try clears the old failure";
            save.release();
            EXPECT_EQ(finished, 1);
            EXPECT_EQ(save.payloads.size(), 2u);
            EXPECT_EQ(save.payloads[0], save.payloads[1]);
        }
    }
}

TEST(ConditionFormModelTest, AFailureShowsOnlyTheSafeMessageAndAGoneFormIsLeftAlone)
{
    ScriptedSave save;
    // The exception carries a text of its own, which lets the test tell whether it leaks into the
    // message on screen.
    save.answer = ScriptedSave::Answer::failedWithStatus;
    auto model = std::make_unique<ConditionFormModel>(std::nullopt, save.callback());
    model->setName(QStringLiteral("Asthma"));
    model->submit();
    save.release();
    EXPECT_TRUE(model->errorText().startsWith(QStringLiteral("Unable to save condition. ")));
    EXPECT_FALSE(model->errorText().contains(QStringLiteral("Internal details")));

    // The second save is left waiting at its gate while the model is destroyed, so its answer
    // arrives with nobody to receive it.
    model->submit();
    model.reset();
    save.release(); // the answer finds no form, and nothing breaks
    EXPECT_EQ(save.payloads.size(), 2u);

    // A form that could never save is refused when it is built, not when the user presses the
    // button.
    EXPECT_THROW(ConditionFormModel(std::nullopt, ConditionSubmit()), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// The dialog on the navigator.

class ConditionFormDialogTest : public ::testing::Test {
protected:
    // Builds the surroundings the dialog needs in order: clock, theme, engine, navigator, window
    // and dialog host. The window is shown last, when there is something to host dialogs.
    void SetUp() override
    {
        // "Today" for the calendar comes from this clock, so the dates expected in the tests do
        // not depend on the day they run.
        clock.makeCurrent();
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        // ConditionFormModel::show is given no navigator; it has to find this one through the
        // shared key.
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        theme->applyMaterialStyle(window.get(), &engine);
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
        resize(720, 900);
        window->show();
        window->requestActivate();
        // Key events and focus need an active window, so without it every later check of the focus
        // would be meaningless.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Takes things down in the reverse direction: the navigator lets go of the host and the shared
    // key before either goes, and the window goes last.
    void TearDown() override
    {
        navigator->setDialogHost(nullptr);
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        // Objects handed to deleteLater are not destroyed by plain event processing here, so their
        // deletion is delivered by hand while the host and window still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.reset();
        window.reset();
        // The appearance is a member of this fixture, and the theme must not keep a pointer to it
        // beyond the test.
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
    }

    void resize(int width, int height)
    {
        window->resize(width, height);
        // The host is a plain item and does not follow the window, so it is sized along with it.
        host->setSize(window->size());
        settle();
    }
    // Brings the scene up to date, so that positions, visibility and focus can be read. Anything a
    // test changes should be followed by this before it is checked.
    void settle()
    {
        // Several rounds, because handling one event may post another.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // During SetUp the window is resized before it is shown; there is nothing to draw then.
        if (window && window->isVisible()) {
            window->setColor(theme->scaffoldBackground());
            // Grabbing draws a frame, which makes the pending layout happen even though the
            // picture is thrown away.
            window->grabWindow();
        }
        QCoreApplication::processEvents();
    }

    // Opens the form as the medical list does and keeps whether it closed.
    void open(std::optional<Json> condition = std::nullopt)
    {
        closed = false;
        // The dialog's task runs beside the test and sets the flag only when show() has finished,
        // so "closed" means that the caller's wait is over and not just that the dialog is out of
        // sight.
        spawn([this, condition]() -> QCoro::Task<void> {
            QCoro::Task<void> showing = ConditionFormModel::show(condition, save.callback());
            co_await std::move(showing);
            closed = true;
        });
        // Two waits: first for the dialog to be the top route, then for its opening to be
        // complete, since keys sent earlier might not reach it.
        ASSERT_TRUE(spinUntil([this] { return formDialog() != nullptr; }));
        ASSERT_TRUE(spinUntil([this] { return formDialog()->property("opened").toBool(); }));
        settle();
    }

    // Looks at the top route alone. While the calendar covers the form, the form is not found, and
    // the tests use its return to see that the calendar has closed.
    QObject *topDialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    QObject *formDialog() const
    {
        QObject *dialog = topDialog();
        return dialog && dialog->objectName() == QLatin1String("conditionFormDialog") ? dialog : nullptr;
    }
    QObject *pickerDialog() const
    {
        QObject *dialog = topDialog();
        return dialog && dialog->objectName() == QLatin1String("datePickerDialog") ? dialog : nullptr;
    }
    // Null whenever the form is not the top dialog, so it must not be followed while the calendar
    // is open.
    ConditionFormModel *model() const
    {
        QObject *dialog = formDialog();
        return dialog ? qvariant_cast<ConditionFormModel *>(dialog->property("model")) : nullptr;
    }
    QQuickItem *find(const char *name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(formDialog(), QString::fromLatin1(name)));
    }
    QString text(const char *name) const
    {
        QQuickItem *item = find(name);
        // A placeholder keeps a missing item apart from one whose text is empty.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    bool shown(const char *name) const
    {
        QQuickItem *item = find(name);
        // Visibility here includes the parents: an item inside a hidden one counts as hidden.
        return item && item->isVisible();
    }
    // Positions are mapped to the scene, so items with different parents can be compared with each
    // other and with the window's edges.
    static QRectF onWindowOf(const QQuickItem *item)
    {
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }
    QString focusedName() const
    {
        QQuickItem *focused = window->activeFocusItem();
        return focused ? focused->objectName() : QStringLiteral("<none>");
    }
    // Settles after the key, so the next line can check its effect at once.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), key, modifiers);
        settle();
    }
    void type(const QString &keys)
    {
        // Characters go out as single key clicks in Latin-1, so only text within that set can be
        // typed.
        for (const QChar key : keys)
            QTest::keyClick(window.get(), key.toLatin1());
        settle();
    }
    void keep(const QString &name)
    {
        // The picture is taken by a callback because the theme changes in between; the scene is
        // settled anew before each grab.
        keepInFourThemes(appearance, name, [this] {
            settle();
            settle();
            return window->grabWindow();
        });
    }

    // Noon in UTC keeps the date at 15 January in local zones from UTC-12 to UTC+11.
    ManualClock clock{QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC)};
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    // Declared ahead of the navigator and the window. Members are destroyed in reverse, so the
    // engine outlives what was built with it.
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    ScriptedSave save;
    bool closed = false;
};

TEST_F(ConditionFormDialogTest, TheKeyboardMovesThroughTheFormAndStaysInIt)
{
    open();
    EXPECT_EQ(text("conditionFormDialogTitle"), QStringLiteral("Add Problem"));
    EXPECT_EQ(focusedName(), QStringLiteral("conditionNameField")) << "adding starts on the name";

    const QStringList order{QStringLiteral("conditionClinicalStatusBox"),
                            QStringLiteral("conditionVerificationStatusBox"),
                            QStringLiteral("conditionOnset"),
                            QStringLiteral("conditionNotes"),
                            QStringLiteral("conditionFormCancel"),
                            QStringLiteral("conditionFormSubmit"),
                            QStringLiteral("conditionNameField")};
    // Seven steps lead back to the name, where the form started: Tab stays in the dialog. The
    // button that clears the onset is not a stop, as there is no onset yet.
    for (const QString &next : order) {
        key(Qt::Key_Tab);
        EXPECT_EQ(focusedName(), next);
    }
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), QStringLiteral("conditionFormSubmit")) << "Shift+Tab wraps back";

    // Return on "Add" with no name: the check, and the dialog stays.
    key(Qt::Key_Return);
    EXPECT_EQ(text("conditionNameError"), QStringLiteral("Required"));
    EXPECT_TRUE(save.payloads.empty());
    EXPECT_NE(formDialog(), nullptr);

    // Escape closes the form even with the message showing, and the callback has not been called
    // at any point.
    key(Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([this] { return closed; }));
    EXPECT_TRUE(save.payloads.empty()) << "cancelled: nothing saved";
}

TEST_F(ConditionFormDialogTest, EditingStartsOnTheStatusWithTheNameFixed)
{
    open(Json::parse(R"({"id":"cond-1","primary_display":"Hypertension","clinical_status":"active",)"
                     R"("onset_date_time":"2019-06-01T00:00:00Z","notes":"On lisinopril"})"));
    EXPECT_EQ(text("conditionFormDialogTitle"), QStringLiteral("Edit Problem"));
    EXPECT_EQ(text("conditionFormSubmit"), QStringLiteral("Save"));
    EXPECT_EQ(focusedName(), QStringLiteral("conditionClinicalStatusBox"));
    EXPECT_EQ(text("conditionNameField"), QStringLiteral("Hypertension"));
    EXPECT_TRUE(find("conditionNameField")->property("readOnly").toBool());
    EXPECT_EQ(text("conditionOnsetText"), QStringLiteral("2019-06-01"));
    EXPECT_EQ(text("conditionNotes"), QStringLiteral("On lisinopril"));

    // Down on the closed box moves the choice, as a combo box does.
    key(Qt::Key_Down);
    // The choice moves from "Active" to the next in the list without the box being opened.
    EXPECT_EQ(model()->form().clinicalStatus, QStringLiteral("recurrence"));
    // The first step back lands on the read-only name, the second wraps round to the save button.
    key(Qt::Key_Tab, Qt::ShiftModifier);
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), QStringLiteral("conditionFormSubmit")) << "the read-only name is in the order";
    key(Qt::Key_Return);
    ASSERT_TRUE(model()->submitting());
    save.release();
    ASSERT_TRUE(spinUntil([this] { return closed; }));
    ASSERT_EQ(save.payloads.size(), 1u);
    // Only the clinical status differs from the row. The verification status, absent in the row,
    // is sent as its default, and the onset keeps its UTC form.
    EXPECT_EQ(save.payloads[0].dump(),
              R"({"display":"Hypertension","clinicalStatus":"recurrence","verificationStatus":"confirmed",)"
              R"("notes":"On lisinopril","onsetDateTime":"2019-06-01T00:00:00.000Z",)"
              R"("category":["problem-list-item"]})");
}

TEST_F(ConditionFormDialogTest, ASaveAnsweredFalseKeepsWhatWasTyped)
{
    save.answer = ScriptedSave::Answer::refused;
    open();
    type(QStringLiteral("Asthma"));
    // Four steps from the name: clinical status, verification status, onset, notes.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("conditionNotes"));
    type(QStringLiteral("Mild"));
    // Two more steps pass the cancel button and reach the submit button.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Return);

    // Saving: both actions off, the spinner in place of the label, Escape ignored.
    ASSERT_TRUE(model()->submitting());
    EXPECT_FALSE(find("conditionFormCancel")->isEnabled());
    EXPECT_FALSE(find("conditionFormSubmit")->isEnabled());
    EXPECT_TRUE(shown("conditionFormProgress"));
    // Closing now would leave a save running with no form to show its outcome.
    key(Qt::Key_Escape);
    EXPECT_NE(formDialog(), nullptr);
    EXPECT_FALSE(closed);

    save.release();
    settle();
    ASSERT_NE(formDialog(), nullptr) << "answered false: the dialog stays";
    EXPECT_FALSE(closed);
    EXPECT_EQ(text("conditionNameField"), QStringLiteral("Asthma"));
    EXPECT_EQ(text("conditionNotes"), QStringLiteral("Mild"));
    EXPECT_EQ(text("conditionFormError"), QStringLiteral("Unable to save condition. Please try again."));
    EXPECT_TRUE(find("conditionFormSubmit")->isEnabled());
    EXPECT_FALSE(shown("conditionFormProgress"));
    // The button was disabled during the save and could not hold the focus, so it has to be given
    // back for a retry by keyboard.
    EXPECT_EQ(focusedName(), QStringLiteral("conditionFormSubmit"))
        << "the keyboard comes back to the button";

    save.answer = ScriptedSave::Answer::accepted;
    // Works only because the focus is back on the button; no Tab is needed before trying again.
    key(Qt::Key_Return);
    save.release();
    ASSERT_TRUE(spinUntil([this] { return closed; }));
    ASSERT_EQ(save.payloads.size(), 2u);
    EXPECT_EQ(save.payloads[1]["display"], "Asthma");
    EXPECT_EQ(save.payloads[1]["notes"], "Mild");
}

TEST_F(ConditionFormDialogTest, TheOnsetIsPickedFromTheCalendarAndCleared)
{
    open(Json::parse(R"({"diagnosis_name":"Migraine"})"));
    EXPECT_EQ(text("conditionOnsetText"), QStringLiteral("Not set"));
    EXPECT_FALSE(shown("conditionOnsetClear"));

    // Editing starts on the clinical status, so two steps reach the onset.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("conditionOnset"));
    key(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([this] { return pickerDialog() != nullptr; }));
    settle();
    auto *picker =
        qobject_cast<DatePickerModel *>(findNamed(pickerDialog(), QStringLiteral("datePickerModel")));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->current(), QDate(2026, 1, 15)) << "no onset: today";
    // Days are handled as numbers in the form year, month, day: 2026 * 10000 + 1 * 100 + 15 =
    // 20260115.
    EXPECT_EQ(picker->lastKey(), 20260115) << "nothing after today";
    EXPECT_EQ(picker->firstKey(), 19000101);

    key(Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([this] { return formDialog() != nullptr; }));
    settle();
    EXPECT_EQ(text("conditionOnsetText"), QStringLiteral("Not set")) << "cancelled: unchanged";
    EXPECT_EQ(focusedName(), QStringLiteral("conditionOnset")) << "the keyboard comes back to the row";

    key(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([this] { return pickerDialog() != nullptr; }));
    settle();
    // One page back goes from 15 January 2026 to 15 December 2025, and the left arrow one day
    // further, to the 14th.
    key(Qt::Key_PageUp);
    key(Qt::Key_Left);
    key(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([this] { return formDialog() != nullptr; }));
    settle();
    EXPECT_EQ(text("conditionOnsetText"), QStringLiteral("2025-12-14"));
    // A picked day is midnight local time and is sent without a Z, so the date cannot shift
    // through a conversion to UTC.
    EXPECT_EQ(model()->form().payload()["onsetDateTime"], "2025-12-14T00:00:00.000");
    ASSERT_TRUE(shown("conditionOnsetClear"));

    // An onset later than today opens the calendar on today.
    model()->setOnset(QDateTime(QDate(2027, 5, 1), QTime(0, 0), Qt::UTC));
    key(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([this] { return pickerDialog() != nullptr; }));
    settle();
    picker = qobject_cast<DatePickerModel *>(findNamed(pickerDialog(), QStringLiteral("datePickerModel")));
    ASSERT_NE(picker, nullptr);
    // The calendar ends today, so a later onset cannot be its starting day and is brought back to
    // the 15th.
    EXPECT_EQ(picker->current(), QDate(2026, 1, 15));
    key(Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([this] { return formDialog() != nullptr; }));
    settle();
    // Opening and cancelling does not write the adjusted day back: the onset from the row's side
    // stays as it was.
    EXPECT_EQ(text("conditionOnsetText"), QStringLiteral("2027-05-01"));

    key(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), QStringLiteral("conditionOnsetClear"));
    key(Qt::Key_Return);
    EXPECT_EQ(text("conditionOnsetText"), QStringLiteral("Not set"));
    EXPECT_FALSE(shown("conditionOnsetClear"));
    // The clear button disappears through its own use; the focus moves to the row, or the keyboard
    // would have nowhere to go on from.
    EXPECT_EQ(focusedName(), QStringLiteral("conditionOnset")) << "the keyboard stays on the row";
    EXPECT_TRUE(model()->form().payload()["onsetDateTime"].is_null());

    key(Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([this] { return closed; }));
}

TEST_F(ConditionFormDialogTest, ReadsWellInEveryThemeAndANarrowWindow)
{
    // Chosen to strain the layout: a long name, a status that adds an extra choice, an onset that
    // shows the clear button, and notes of two lines.
    open(Json::parse(R"({"primary_display":"Chronic obstructive pulmonary disease with acute exacerbation",)"
                     R"("status":"unknown-status","onset_date_time":"2021-11-02T08:00:00Z",)"
                     R"("notes":"Two admissions last winter.\nUses a rescue inhaler."})"));
    // Each label sits on one line right above its control, nothing overlapping.
    const char *const stacked[] = {"conditionNameLabel",
                                   "conditionNameField",
                                   "conditionClinicalStatusLabel",
                                   "conditionClinicalStatusBox",
                                   "conditionVerificationStatusLabel",
                                   "conditionVerificationStatusBox",
                                   "conditionOnset",
                                   "conditionNotes"};
    // Compares each item with its successor, so the loop stops one short of the end.
    for (std::size_t i = 0; i + 1 < std::size(stacked); ++i) {
        SCOPED_TRACE(stacked[i]);
        EXPECT_LE(onWindowOf(find(stacked[i])).bottom(), onWindowOf(find(stacked[i + 1])).top());
    }
    // Equal heights mean that the label is neither squeezed nor stretched by the layout.
    EXPECT_EQ(find("conditionNameLabel")->height(), find("conditionNameLabel")->implicitHeight());
    keep(QStringLiteral("condition-form-edit"));
    save.answer = ScriptedSave::Answer::failed;
    // Submitted through the model, without moving the focus. The save then waits at its gate,
    // which holds the saving state still for the pictures.
    model()->submit();
    keep(QStringLiteral("condition-form-saving"));

    // Narrow and short, the body scrolls; the failure's message comes into
    // view above the actions, which stay in the window.
    resize(360, 640);
    // The window is already narrow when the failure arrives, so the form has to scroll by itself
    // to show the message.
    save.release();
    ASSERT_FALSE(model()->errorText().isEmpty());
    settle();
    keep(QStringLiteral("condition-form-narrow-failed"));
    const QRectF error = onWindowOf(find("conditionFormErrorBox"));
    const QRectF cancel = onWindowOf(find("conditionFormCancel"));
    const QRectF submit = onWindowOf(find("conditionFormSubmit"));
    const QRectF title = onWindowOf(find("conditionFormDialogTitle"));
    // The message must lie wholly between the title and the actions, and the actions within the
    // window's 360 by 640.
    EXPECT_GT(error.top(), title.bottom());
    EXPECT_LE(error.bottom(), cancel.top());
    EXPECT_LE(submit.bottom(), window->height());
    EXPECT_GE(cancel.left(), 0);
    EXPECT_LE(submit.right(), window->width());
    // With the save over, Escape closes the form again.
    key(Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([this] { return closed; }));
}

} // namespace
} // namespace np::test
