// The demographics screen as a clinician meets it: the real page on the real
// navigator, offscreen, against the account, patients and profile contracts
// on loopback; its date picker driven by the keyboard; its row editors and
// the display of a record number.

#include "app/patients/demographics_rows_model.h"
#include "app/patients/patient_demographics_notifier.h"
#include "app/patients/patient_demographics_screen_view_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/date_picker_model.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/theme.h"
#include "patient_search_fixture.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/profile_contract.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Checks the demographics screen from its parts up to the whole page. The record number's display,
// the date picker's model and the row editors' model are tested alone first, without a window. The
// fixture then builds an engine, navigator and window, pushes the QML page and lets tests act on
// controls found by object name. What a control does is read back from the notifier's form state,
// the requests the profile contract stored, the navigator's message bar and the result the page
// closes with. Most steps end in settle() or spinUntil(), since bindings and requests complete on
// the event loop.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientsPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;

const QUrl kScreen(QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/PatientDemographicsScreen.qml"));
// The concrete path, for counting requests; the route template below is what faults are injected
// on.
const QString kProfilePath = QStringLiteral("/api/v2/patients/patient-1/profile");
const QString kProfileRoute = QStringLiteral("/api/v2/patients/{patientId}/profile");

// ---------------------------------------------------------------------------
// The display of a medical record number.

TEST(FormatDisplayMrn, AddsThePrefixOnceAndNormalisesOnlyPrefixedNumbers)
{
    // Outer spaces go first. A number that already starts with "np" in any case is upper-cased and
    // loses its inner spaces, so " Np 4 5 " gives "NP45". Any other number gets the prefix and
    // keeps its case and inner spaces, as "NPabc 12" shows. Null and empty both read "Not
    // assigned".
    const struct {
        std::optional<QString> mrn;
        const char *shown;
    } cases[] = {
        {std::nullopt, "Not assigned"},       {QString(), "Not assigned"},
        {QStringLiteral("np 123"), "NP123"},  {QStringLiteral("NP-7"), "NP-7"},
        {QStringLiteral("abc12"), "NPabc12"}, {QStringLiteral("  abc 12 "), "NPabc 12"},
        {QStringLiteral(" Np 4 5 "), "NP45"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(_formatDisplayMrn(c.mrn), QString::fromUtf8(c.shown))
            << c.mrn.value_or(QStringLiteral("<none>")).toStdString();
}

// ---------------------------------------------------------------------------
// The date picker's model: where the keys take the day, within its bounds.

TEST(DatePickerModel, KeysMoveTheDayAndMonthButNeverPastTheBounds)
{
    DatePickerModel picker;
    const QDate first(1900, 1, 1);
    const QDate last(2026, 1, 1);
    picker.reset(QDate(2000, 1, 31), first, last);
    picker.moveMonths(1);
    EXPECT_EQ(picker.current(), QDate(2000, 2, 29)) << "the month's last day when it is shorter";
    // Moves on from the shortened day: 29 February leads to 29 March, so the 31st the picker
    // started from is not remembered.
    picker.moveMonths(1);
    EXPECT_EQ(picker.current(), QDate(2000, 3, 29));
    // Thirty-five days back from 29 March 2000: 29 days reach 29 February, six more reach the
    // 23rd.
    picker.moveDays(-7 * 5);
    EXPECT_EQ(picker.current(), QDate(2000, 2, 23));

    picker.reset(QDate(1900, 1, 3), first, last);
    // Would land on 27 December 1899, so the first day is taken instead. A move beyond a bound
    // stops at the bound; it is not ignored.
    picker.moveDays(-7);
    EXPECT_EQ(picker.current(), first);
    picker.moveMonths(-1);
    EXPECT_EQ(picker.current(), first);
    EXPECT_FALSE(picker.canGoBack());

    picker.reset(QDate(2025, 12, 20), first, last);
    // 20 January 2026 lies after the last day, so the move ends on 1 January.
    picker.moveMonths(1);
    EXPECT_EQ(picker.current(), last);
    EXPECT_FALSE(picker.canGoForward());
    picker.chooseDay(2026, 1, 2);
    EXPECT_EQ(picker.current(), last) << "a day after the last is not taken";

    // Opened on a date outside the range: the nearest day of it.
    picker.reset(QDate(1850, 6, 1), first, last);
    EXPECT_EQ(picker.current(), first);
    picker.reset(QDate(2030, 6, 1), first, last);
    EXPECT_EQ(picker.current(), last);

    // The lists: years newest first, months after the last one disabled.
    EXPECT_EQ(picker.yearNames().first(), QStringLiteral("2026"));
    EXPECT_EQ(picker.yearNames().last(), QStringLiteral("1900"));
    // The picker stands in 2026, whose only selectable month is January, which leaves eleven
    // disabled.
    EXPECT_EQ(picker.disabledMonths().size(), 11);
    // Index 0 is 2026, so index 26 is 2000. Day and month stay at 1 January.
    picker.chooseYearIndex(26);
    EXPECT_EQ(picker.current(), QDate(2000, 1, 1));
    // The month is an index counted from zero, so 1 is February.
    picker.chooseMonth(1);
    EXPECT_EQ(picker.current(), QDate(2000, 2, 1));
    EXPECT_EQ(picker.currentText(), QStringLiteral("Tuesday, February 1, 2000"));
}

// ---------------------------------------------------------------------------
// The row editors' model: what each change reports.

struct RowsReport {
    // Stores a copy of all rows at each rowsEdited. The connection captures `this` and has no
    // context object to end it, so a report must stay where it was built, and its model must not
    // be edited once the report is gone.
    explicit RowsReport(DemographicsRowsModel &model)
    {
        QObject::connect(&model, &DemographicsRowsModel::rowsEdited,
                         [this, &model] { reports.append(model.rows()); });
    }
    QList<DemographicsRowsModel::Rows> reports;
};

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps keys in insertion order, so comparing dumps checks the order of the
// keys as well as their values. Existing keys keep their place and a newly set one goes to the
// end.
TEST(DemographicsRowsModel, EveryChangeReportsTheWholeListWithTheServersKeysKept)
{
    DemographicsRowsModel guardians;
    guardians.setKind(DemographicsRowsModel::Kind::Guardians);
    // A partial row with a number where the editor shows text, and a key the editor has no field
    // for. Both have to come through the edits unchanged.
    const Json stored = {{"role", "parent"}, {"first_name", "Ann"}, {"relationship_code", 7}, {"id", "g-1"}};
    // Set before the report is connected, so the count below covers edits alone.
    guardians.setRows({stored});
    RowsReport report(guardians);

    guardians.add();
    ASSERT_EQ(report.reports.size(), 1);
    EXPECT_EQ(report.reports.last().size(), 2);
    EXPECT_EQ(
        report.reports.last().last().dump(),
        R"({"role":"guardian","first_name":"","last_name":"","relationship_code":"","legal_guardian":true,"phone":"","email":""})");

    guardians.setText(0, QStringLiteral("first_name"), QStringLiteral(" Anna "));
    // The stored row lacks this key, so setting it appends it after "id". The text set before
    // keeps its outer spaces: the model does not trim.
    guardians.setLegalGuardian(0, true);
    EXPECT_EQ(
        report.reports.last().first().dump(),
        R"({"role":"parent","first_name":" Anna ","relationship_code":7,"id":"g-1","legal_guardian":true})");
    // A value that is not text shows in its JSON form.
    EXPECT_EQ(guardians.data(guardians.index(0), DemographicsRowsModel::FieldsRole)
                  .toMap()
                  .value("relationship_code"),
              QVariant(QStringLiteral("7")));

    // The added row goes first, so index 0 is still the stored one. Together with the add and the
    // two edits this makes five reports.
    guardians.remove(1);
    guardians.remove(0);
    EXPECT_EQ(report.reports.size(), 5);
    EXPECT_TRUE(report.reports.last().isEmpty()) << "removing the only row reports an empty list";

    DemographicsRowsModel directives;
    directives.setKind(DemographicsRowsModel::Kind::AdvanceDirectives);
    // The first row has neither type nor status; the second has values outside the editor's
    // options.
    directives.setRows(
        {Json{{"document_url", "https://docs.example/1"}}, Json{{"type", "Custom"}, {"status", "void"}}});
    RowsReport directiveReport(directives);
    // Shown as "DNR" and "Active" without gaining the keys...
    EXPECT_EQ(directives.data(directives.index(0), DemographicsRowsModel::TypeIndexRole).toInt(), 0);
    EXPECT_EQ(directives.data(directives.index(0), DemographicsRowsModel::StatusIndexRole).toInt(), 0);
    EXPECT_FALSE(directives.rows().first().contains("type"));
    // ...a value of the server's own is listed after the options as itself.
    EXPECT_EQ(
        directives.data(directives.index(1), DemographicsRowsModel::TypeOptionsRole).toStringList().last(),
        QStringLiteral("Custom"));
    // The six standard types take indexes 0 to 5, so the extra value becomes number 6.
    EXPECT_EQ(directives.data(directives.index(1), DemographicsRowsModel::TypeIndexRole).toInt(), 6);

    // Choosing is what writes the keys. They hold the stored forms "LivingWill" and "revoked" and
    // follow the key that was already there.
    directives.chooseType(0, 4);
    directives.chooseStatus(0, 2);
    EXPECT_EQ(directiveReport.reports.last().first().dump(),
              R"({"document_url":"https://docs.example/1","type":"LivingWill","status":"revoked"})");
    directives.add();
    EXPECT_EQ(directiveReport.reports.last().last().dump(),
              R"({"type":"DNR","status":"active","document_url":"","note":""})");
}

// ---------------------------------------------------------------------------
// The screen on the navigator.

// The chart, which opens the demographics screen and waits for its result.
std::vector<RouteDefinition> noRoutes()
{
    // The navigator gets an empty route table, because the tests push the screen by its URL.
    return {};
}

// Puts the page into a bare window without the application's shell, so the fixture does by hand
// what the shell would: it sets the colour, sizes the host and parents the page. The engine is
// declared before the navigator, window and host that use it, so it is destroyed after them.
class DemographicsScreen : public PatientSearchFixture {
protected:
    // Order matters here: the import path and the provider container are set on the engine before
    // the navigator creates its first page, and the host exists before it is given to the
    // navigator for dialogs.
    void SetUp() override
    {
        PatientSearchFixture::SetUp();
        profiles = installProfileContract(backend, patients);
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, &container());
        navigator = std::make_unique<AppNavigator>(&engine, noRoutes());
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        theme->applyMaterialStyle(window.get(), &engine);
        window->setColor(theme->scaffoldBackground());
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
        window->resize(900, 1600);
        host->setSize(window->size());
        window->show();
        window->requestActivate();
        // Key events sent to the window reach the focused item only while the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Undoes SetUp from the outside in. The navigator lets go of the host and leaves the global
    // key before it is destroyed, and the host goes before the window whose content item is its
    // parent.
    void TearDown() override
    {
        navigator->setDialogHost(nullptr);
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        // The pages go now, with whatever they still animate, not in a later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.reset();
        window.reset();
        // Detached before the base class tears the container down. The theme likewise lets go of
        // `appearance`, which is a member and dies with the fixture.
        setQmlProviderContainer(engine, nullptr);
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
        PatientSearchFixture::TearDown();
    }

    // The names differ from the full name's first word, and the number needs normalising: "np
    // 1001" is shown as "NP1001".
    static Patient openedPatient()
    {
        Patient patient;
        patient.id = QStringLiteral("patient-1");
        patient.name = QStringLiteral("Opened Patient");
        patient.firstName = QStringLiteral("Opened");
        patient.lastName = QStringLiteral("Patient");
        patient.mrn = QStringLiteral("np 1001");
        return patient;
    }

    // Pushes the screen as the chart would and keeps the task of its result.
    void openScreen(bool waitForLoad = true)
    {
        // Signs in and clears the last result, so a test can open the screen a second time. With
        // waitForLoad false it returns while the profile may still be loading or has failed; tests
        // that hold or break the first GET need that.
        signInClinician();
        closed.reset();
        result = QVariant();
        const QVariantMap properties{{QStringLiteral("patient"), QVariant::fromValue(openedPatient())}};
        // Stays suspended in push() until the page closes. `closed` is set together with the
        // answer, so a test that has seen it may read `result`.
        spawn([this, properties]() -> QCoro::Task<void> {
            QCoro::Task<QVariant> pushing = navigator->push(kScreen, properties);
            const QVariant answer = co_await std::move(pushing);
            result = answer;
            closed = true;
        });
        settle();
        screen = navigator->pageItems().last();
        ASSERT_EQ(screen->objectName(), QStringLiteral("PatientDemographicsScreen"));
        // The fixture has no page stack on display, so the page is placed in the host and sized
        // here; otherwise it would not be part of the window.
        screen->setParentItem(host.get());
        screen->setSize(window->size());
        viewModel = qobject_cast<PatientDemographicsScreenViewModel *>(find("demographicsViewModel"));
        ASSERT_NE(viewModel, nullptr);
        if (waitForLoad) {
            // canSave() turns true once the profile has loaded, so this also waits for the
            // request.
            ASSERT_TRUE(spinUntil([this] { return viewModel->canSave(); }));
            settle();
        }
    }

    // Searches below the page. A dialog's content has to be looked up with findIn() and dialog()
    // instead.
    QObject *find(const QString &name) const { return findNamed(screen, name); }
    QObject *find(const char *name) const { return find(QString::fromLatin1(name)); }
    QObject *findIn(QObject *root, const char *name) const
    {
        return findNamed(root, QString::fromLatin1(name));
    }
    // A missing item counts as not shown, and so does one whose parent is hidden.
    bool shown(const char *name) const
    {
        auto *item = qobject_cast<QQuickItem *>(find(name));
        return item != nullptr && item->isVisible();
    }
    // A missing item gives a text that names it, so a comparison with an empty string cannot pass
    // by accident.
    QString text(const char *name) const
    {
        QObject *item = find(name);
        return item ? item->property("text").toString()
                    : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    bool enabled(const char *name) const { return find(name) && find(name)->property("enabled").toBool(); }
    // Emits the control's signal directly, which a disabled control would not prevent; hence the
    // check of "enabled" first. A failed ASSERT leaves this helper but not the calling test.
    void click(const char *name)
    {
        QObject *control = find(name);
        ASSERT_NE(control, nullptr) << name;
        ASSERT_TRUE(control->property("enabled").toBool()) << name;
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
        settle();
    }
    // Typed into the field with the keyboard, at the cursor.
    void typeInto(const char *name, const QString &keys)
    {
        // Focus moves to the field first, since the keys are sent to the window. Each key is
        // converted to Latin-1, so the text has to stay within that set.
        auto *input = qobject_cast<QQuickItem *>(find(name));
        ASSERT_NE(input, nullptr) << name;
        input->forceActiveFocus();
        for (const QChar key : keys)
            QTest::keyClick(window.get(), key.toLatin1());
        settle();
    }
    // Emits the signal a user's choice would emit on the inner box, which is named after the
    // dropdown with "Box" added. The index counts the options as shown.
    void choose(const char *dropdown, int index)
    {
        QObject *box = find(QString::fromLatin1(dropdown) + QStringLiteral("Box"));
        ASSERT_NE(box, nullptr) << dropdown;
        ASSERT_TRUE(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index)));
        settle();
    }
    const PatientDemographicsFormState &state() const { return viewModel->notifier()->state(); }
    // Null unless the topmost route is a dialog, so waiting on it covers both opening and closing.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    // Counts the PATCHes the contract recorded for this patient, over the whole test.
    int patches() const { return profiles->patches(QStringLiteral("patient-1")).size(); }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::shared_ptr<ProfileContract> profiles;
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    QQuickItem *screen = nullptr;
    PatientDemographicsScreenViewModel *viewModel = nullptr;
    // Empty while the page is open. It is kept apart from `result` because a cancelled page also
    // answers, with an invalid value.
    std::optional<bool> closed;
    QVariant result;
};

TEST_F(DemographicsScreen, ShowsTheLoadedProfileAndTheRecordOfThePatientItWasOpenedWith)
{
    // Holds the first load so that the page can be looked at before its profile arrives.
    backend.injectFault("GET", kProfileRoute, ContractFault::hold().once());
    openScreen(false);
    ASSERT_TRUE(backend.waitForHeld(1));
    settle();
    EXPECT_TRUE(shown("demographicsProgress"));
    EXPECT_FALSE(shown("demographicsNameSection"));
    EXPECT_FALSE(enabled("demographicsSaveContinue")) << "nothing is saved before the profile is known";
    EXPECT_FALSE(enabled("demographicsSaveExit"));
    EXPECT_TRUE(enabled("demographicsCancel"));

    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([this] { return viewModel->canSave(); }));
    settle();
    EXPECT_FALSE(shown("demographicsProgress"));
    // Comes from the patient the page was opened with, whose number was "np 1001".
    EXPECT_EQ(text("demographicsMrn"), QStringLiteral("NP1001"));
    EXPECT_EQ(text("demographicsInternalId"), QStringLiteral("patient-1"));
    const PatientDemographicsFormData &data = state().data;
    EXPECT_EQ(text("demographicsFirstNameField"), data.firstName);
    EXPECT_EQ(text("demographicsCityField"), data.city);
    // Without this the comparisons above could pass with both sides empty; the guardian count
    // below is checked against zero for the same reason.
    EXPECT_FALSE(data.firstName.isEmpty());
    EXPECT_EQ(find("guardiansEditor") != nullptr, true);
    EXPECT_EQ(viewModel->guardians()->count(), state().guardians.size());
    EXPECT_GT(viewModel->guardians()->count(), 0);
    EXPECT_TRUE(shown("guardian0"));
    EXPECT_EQ(viewModel->advanceDirectives()->count(), state().advanceDirectives.size());
    EXPECT_TRUE(enabled("demographicsSaveContinue"));
}

TEST_F(DemographicsScreen, TypingInTheMiddleKeepsTheCursorAndSsnKeepsNineDigits)
{
    openScreen();
    viewModel->notifier()->updateField(PatientDemographicsField::firstName, QStringLiteral("Jon"));
    settle();
    auto *first = qobject_cast<QQuickItem *>(find("demographicsFirstNameField"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->property("text").toString(), QStringLiteral("Jon"))
        << "a change from elsewhere is shown";
    first->forceActiveFocus();
    // Between "Jo" and "n". The two keys give "John" and then "Johxn", with the cursor after four
    // characters. If storing a key wrote the text back into the field, the cursor could jump and
    // the second key would land elsewhere.
    first->setProperty("cursorPosition", 2);
    QTest::keyClick(window.get(), 'h');
    QTest::keyClick(window.get(), 'x');
    settle();
    EXPECT_EQ(state().data.firstName, QStringLiteral("Johxn"));
    EXPECT_EQ(first->property("cursorPosition").toInt(), 4) << "the cursor stays where typing left it";

    // Pasted with dashes: the digits alone, nine at most, stored and shown.
    auto *ssn = qobject_cast<QQuickItem *>(find("demographicsSsnField"));
    ASSERT_NE(ssn, nullptr);
    ssn->setProperty("text", QString());
    ssn->forceActiveFocus();
    // The text has ten digits and two dashes; the first nine digits are kept. Inserting from code
    // does not emit textEdited, so the next call emits it by hand.
    QMetaObject::invokeMethod(ssn, "insert", Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("123-45-67890")));
    QMetaObject::invokeMethod(find("demographicsSsn"), "textEdited",
                              Q_ARG(QString, ssn->property("text").toString()));
    settle();
    EXPECT_EQ(state().data.ssn, QStringLiteral("123456789"));
    EXPECT_EQ(ssn->property("text").toString(), QStringLiteral("123456789"));
}

TEST_F(DemographicsScreen, DropdownsStoreTheOptionTextAndShowNoChoiceForAnEmptyValue)
{
    openScreen();
    viewModel->notifier()->updateField(PatientDemographicsField::maritalStatus, QString());
    viewModel->notifier()->updateField(PatientDemographicsField::religion, QStringLiteral("Pastafarian"));
    settle();
    // An empty value selects nothing, rather than falling back to the first option.
    EXPECT_EQ(find("demographicsMaritalStatusBox")->property("currentIndex").toInt(), -1);
    choose("demographicsMaritalStatus", 5);
    EXPECT_EQ(state().data.maritalStatus, QStringLiteral("Domestic Partnership"));
    choose("demographicsRace", 1);
    EXPECT_EQ(state().data.race, QStringLiteral("Black or African American"));
    // A value of the server's own shows as itself after the options.
    EXPECT_EQ(find("demographicsReligionBox")->property("currentIndex").toInt(), 9);
    EXPECT_EQ(find("demographicsReligionBox")->property("displayText").toString(),
              QStringLiteral("Pastafarian"));
}

TEST_F(DemographicsScreen, RowEditorsAddAndRemoveRowsAndReportThemToTheForm)
{
    // Replaces the stored profile before the page opens, so that both lists start out empty.
    profiles->putProfile(QStringLiteral("patient-1"), Json{{"first_name", "Ada"}, {"last_name", "Byron"}});
    openScreen();
    EXPECT_EQ(viewModel->guardians()->count(), 0);
    EXPECT_FALSE(shown("guardian0")) << "an empty list shows only the header";
    click("guardiansAddButton");
    ASSERT_EQ(state().guardians.size(), 1);
    EXPECT_EQ(state().guardians.first().value("role", ""), "guardian");
    // The fallback given to value() is the opposite of what is expected, here and below, so a
    // missing key fails the check.
    EXPECT_TRUE(state().guardians.first().value("legal_guardian", false));
    // Every key reports the whole list to the form. The row being edited has to keep its focus
    // through that, or the later letters would be lost.
    typeInto("guardian0FirstNameField", QStringLiteral("Mia"));
    EXPECT_EQ(state().guardians.first().value("first_name", ""), "Mia");
    EXPECT_EQ(text("guardian0FirstNameField"), QStringLiteral("Mia"));
    QObject *legal = find("guardian0LegalGuardian");
    // Toggles through the accessibility action where the control offers it and falls back to the
    // control's own method otherwise.
    ASSERT_TRUE(doAccessibleAction(legal, QStringLiteral("Toggle"))
                || QMetaObject::invokeMethod(legal, "userToggle"));
    settle();
    EXPECT_FALSE(state().guardians.first().value("legal_guardian", true));

    click("advanceDirectivesAddButton");
    choose("directive0Type", 4);
    // The label has a space; the value stored for it does not.
    EXPECT_EQ(find("directive0TypeBox")->property("displayText").toString(), QStringLiteral("Living Will"));
    ASSERT_EQ(state().advanceDirectives.size(), 1);
    EXPECT_EQ(state().advanceDirectives.first().value("type", ""), "LivingWill");
    click("directive0Remove");
    EXPECT_TRUE(state().advanceDirectives.isEmpty());
    click("guardian0Remove");
    EXPECT_TRUE(state().guardians.isEmpty());
}

TEST_F(DemographicsScreen, ValidationBlocksTheSaveAndNamesTheFieldsThatFailed)
{
    openScreen();
    const struct {
        const char *first;
        const char *last;
        const char *email;
        const char *firstError;
        const char *lastError;
        const char *emailError;
    } cases[] = {
        {"Ada", "  ", "", "", "Last name is required", ""},
        {"", "Byron", "ada@example", "First name is required", "", "Please enter a valid email address"},
        {"Ada", "Byron", "ada@", "", "", "Please enter a valid email address"},
    };
    for (const auto &c : cases) {
        viewModel->notifier()->updateField(PatientDemographicsField::firstName, QString::fromUtf8(c.first));
        viewModel->notifier()->updateField(PatientDemographicsField::lastName, QString::fromUtf8(c.last));
        viewModel->notifier()->updateField(PatientDemographicsField::email, QString::fromUtf8(c.email));
        settle();
        // Clicked in every round: the button stays enabled while a rule fails, and it is the click
        // that produces the messages.
        click("demographicsSaveContinue");
        EXPECT_EQ(text("demographicsFirstNameError"), QString::fromUtf8(c.firstError)) << c.first;
        EXPECT_EQ(text("demographicsLastNameError"), QString::fromUtf8(c.lastError)) << c.last;
        EXPECT_EQ(text("demographicsEmailError"), QString::fromUtf8(c.emailError)) << c.email;
        EXPECT_EQ(shown("demographicsLastNameError"), *c.lastError != '\0');
    }
    EXPECT_EQ(patches(), 0) << "nothing is sent while a rule fails";

    // An empty email is accepted.
    viewModel->notifier()->updateField(PatientDemographicsField::email, QString());
    settle();
    click("demographicsSaveContinue");
    // Waits for both: the PATCH is counted when the backend takes it, while canSave() returns once
    // the save and its reload are over.
    ASSERT_TRUE(spinUntil([this] { return patches() == 1 && viewModel->canSave(); }));
}

TEST_F(DemographicsScreen, SaveAndContinueStaysOnTheReloadedProfileAndCancelHandsBackTheSavedPatient)
{
    openScreen();
    // Cancel before any save hands back nothing.
    click("demographicsCancel");
    ASSERT_TRUE(spinUntil([this] { return closed.has_value(); }));
    EXPECT_FALSE(result.isValid()) << "no save, no patient";

    openScreen();
    typeInto("demographicsCityField", QStringLiteral("ville"));
    // Read from the form instead of written out, because the typed letters join whatever city the
    // profile already had.
    const QString savedCity = state().data.city;
    click("demographicsSaveContinue");
    ASSERT_TRUE(spinUntil([this] { return patches() == 1 && viewModel->canSave(); }));
    settle();
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Profile updated successfully"));
    EXPECT_TRUE(navigator->snackBarIsSuccess());
    EXPECT_FALSE(closed.has_value()) << "the screen stays open";
    EXPECT_EQ(text("demographicsCityField"), savedCity) << "shown again from the reloaded profile";
    EXPECT_EQ(state().data.city, savedCity) << "stored and read back";

    // An edit after the save is not what Cancel hands back.
    typeInto("demographicsCityField", QStringLiteral("XYZ"));
    click("demographicsCancel");
    ASSERT_TRUE(spinUntil([this] { return closed.has_value(); }));
    // Checks the type first, since value<Patient>() would give an empty patient for any unrelated
    // type.
    ASSERT_EQ(result.metaType(), QMetaType::fromType<Patient>());
    EXPECT_EQ(result.value<Patient>().city, std::optional<QString>(savedCity));
    EXPECT_EQ(result.value<Patient>().id, QStringLiteral("patient-1"));
}

TEST_F(DemographicsScreen, SaveAndExitClosesWithTheSavedPatientAndAFailedSaveStaysOpen)
{
    openScreen();
    // Fails the first save alone, so the second click goes through with the same edit.
    backend.injectFault("PATCH", kProfileRoute, ContractFault::status(500).once());
    typeInto("demographicsOccupationField", QStringLiteral("Pilot"));
    click("demographicsSaveExit");
    // Waits for the error message as well, because isSaving() is also false before the save has
    // begun.
    ASSERT_TRUE(spinUntil([this] { return !viewModel->isSaving() && navigator->snackBarIsError(); }));
    EXPECT_TRUE(navigator->snackBarText().startsWith(QStringLiteral("Failed to save demographics: ")));
    EXPECT_TRUE(navigator->snackBarActionLabel().isEmpty())
        << "a failed save is not retried from the message";
    EXPECT_FALSE(closed.has_value());
    EXPECT_EQ(text("demographicsOccupationField"), state().data.occupation) << "the edit stays";

    click("demographicsSaveExit");
    ASSERT_TRUE(spinUntil([this] { return closed.has_value(); }));
    ASSERT_EQ(result.metaType(), QMetaType::fromType<Patient>());
    EXPECT_TRUE(result.value<Patient>().occupation.value_or(QString()).startsWith(QStringLiteral("Pilot")))
        << result.value<Patient>().occupation.value_or(QStringLiteral("<none>")).toStdString() << " / "
        << state().data.occupation.toStdString();
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Profile updated successfully"));
}

TEST_F(DemographicsScreen, AFailedLoadOffersRetryAndSavesOnlyOnceALoadSucceeded)
{
    backend.injectFault("GET", kProfileRoute, ContractFault::status(503).once());
    // Does not wait for the load, since canSave() stays false after it fails.
    openScreen(false);
    ASSERT_TRUE(spinUntil([this] { return navigator->snackBarIsError(); }));
    settle();
    EXPECT_TRUE(navigator->snackBarText().startsWith(QStringLiteral("Failed to load profile: ")));
    EXPECT_EQ(navigator->snackBarActionLabel(), QStringLiteral("Retry"));
    EXPECT_FALSE(enabled("demographicsSaveContinue"));
    EXPECT_FALSE(enabled("demographicsSaveExit"));
    // Calls the view model directly, past the disabled buttons, to show that it refuses the save
    // itself.
    viewModel->save(true);
    settle();
    EXPECT_EQ(patches(), 0) << "the seeded form never goes over the stored profile";

    navigator->triggerSnackBarAction();
    ASSERT_TRUE(spinUntil([this] { return viewModel->canSave(); }));
    // The failed load and its retry; a PATCH would have gone to the same path.
    EXPECT_EQ(requestsTo(kProfilePath), 2);
    EXPECT_TRUE(navigator->snackBarText().isEmpty());
    EXPECT_TRUE(enabled("demographicsSaveExit"));
}

TEST_F(DemographicsScreen, TheDatePickerPicksByKeyboardAndCancelLeavesTheDate)
{
    openScreen();
    viewModel->notifier()->updateDateOfBirth(QDate(1980, 7, 4));
    settle();
    EXPECT_EQ(text("demographicsDateOfBirthText"), QStringLiteral("7/4/1980"));

    click("demographicsDateOfBirth");
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    settle();
    auto *picker = qobject_cast<DatePickerModel *>(findIn(dialog(), "datePickerModel"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->current(), QDate(1980, 7, 4));
    EXPECT_EQ(accessibleName(findIn(dialog(), "datePickerGrid")), QStringLiteral("Friday, July 4, 1980"));
    // From 4 July: Right gives the 5th, Down adds a week for the 12th, Page Down gives 12 August
    // and Left the 11th.
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Left})
        QTest::keyClick(window.get(), key);
    EXPECT_EQ(picker->current(), QDate(1980, 8, 11));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([this] { return dialog() == nullptr; }));
    settle();
    EXPECT_EQ(state().data.dateOfBirth, QDate(1980, 7, 4)) << "cancelled: unchanged";

    click("demographicsDateOfBirth");
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    settle();
    // Looked up again, because the model belongs to the dialog and the first dialog has closed.
    picker = qobject_cast<DatePickerModel *>(findIn(dialog(), "datePickerModel"));
    // Never past today (the clock's 1 January 2026) however far the keys go.
    picker->reset(QDate(2025, 12, 30), QDate(1900, 1, 1), QDate(2026, 1, 1));
    // A week after 30 December would be 6 January, so the first key already stops at the bound and
    // the other two leave it there.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Right})
        QTest::keyClick(window.get(), key);
    EXPECT_EQ(picker->current(), QDate(2026, 1, 1));
    // Return accepts the day, where Escape above dropped it.
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([this] { return dialog() == nullptr; }));
    settle();
    EXPECT_EQ(state().data.dateOfBirth, QDate(2026, 1, 1));
    EXPECT_EQ(text("demographicsDateOfBirthText"), QStringLiteral("1/1/2026"));
}

TEST_F(DemographicsScreen, ReadsWellInEveryTheme)
{
    openScreen();
    click("guardiansAddButton");
    click("advanceDirectivesAddButton");
    keepInFourThemes(appearance, QStringLiteral("demographics-screen"), [this] {
        // The window's colour was set by hand in SetUp and follows no binding, so it is set again
        // for each theme before the picture is taken.
        window->setColor(theme->scaffoldBackground());
        settle();
        return window->grabWindow();
    });
    click("demographicsDateOfBirth");
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    keepInFourThemes(appearance, QStringLiteral("demographics-date-picker"), [this] {
        window->setColor(theme->scaffoldBackground());
        settle();
        return window->grabWindow();
    });
    // Closes the dialog so that teardown starts with just the page open.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
}

} // namespace
} // namespace np::test
