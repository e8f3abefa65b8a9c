// "Add New Patient" as a clinician meets it: the real page on the real
// navigator, offscreen in the Material style, with a stand-in page for the
// chart route, against the account and patients contracts on loopback
// through the real session guard.

#include "app/identity/auth_service.h"
#include "app/patients/patient.h"
#include "app/patients/patient_intake_wizard_view_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "patient_search_fixture.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Drives the intake page through an offscreen window and checks what it shows, what it posts and
// which chart it opens. The fixture sets up the theme, QML engine, navigator and window. Each test
// then calls openScreen() first, because that is what sets the `screen` and `viewModel` pointers
// the helpers rely on. Items are looked up by object name and worked with key clicks, pasted text
// or accessible presses, while faults injected into `backend` hold, refuse or rewrite replies so
// that in-between and failed states can be seen. The chart route only adds its arguments to
// `chartsOpened`, which the tests read to learn whether a chart was opened and with what.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientsPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;

const QUrl kWizard(QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/PatientIntakeWizard.qml"));
const QString kPatientsPath = QStringLiteral("/api/v2/patients");
const QString kPatientPath = QStringLiteral("/api/v2/patients/{patientId}");

class PatientIntakeScreen : public PatientSearchFixture {
protected:
    void SetUp() override
    {
        // The theme keeps a pointer to `appearance`, a member of this fixture. Tests switch themes
        // through it, and TearDown() detaches it because the member goes away with the fixture.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        PatientSearchFixture::SetUp();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, &container());

        // The chart as a stand-in page that writes down what it was given.
        RouteDefinition chart;
        chart.name = QString(route::patientDetail);
        chart.pageName = QStringLiteral("PatientDetailScreen");
        chart.title = QStringLiteral("Patient chart");
        chart.arguments = [this](const QVariant &arguments) {
            chartsOpened << arguments.toMap();
            return QVariantMap();
        };
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{chart});
        // Home is set by URL and not as a named route, so an empty currentRouteName() is how the
        // tests recognise that they are back home.
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        theme->applyMaterialStyle(window.get(), &engine);
        window->resize(720, 1500);
        window->show();
    }

    void TearDown() override
    {
        // Taken down in the reverse of the set-up order. The shared key is cleared before the
        // navigator it points to is destroyed, and settle() runs while the window still exists,
        // since the page's items were parented to its content item. The provider container is
        // detached only once the pages are gone.
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        window.reset();
        setQmlProviderContainer(engine, nullptr);
        PatientSearchFixture::TearDown();
        theme->setSystemAppearance(nullptr);
    }

    // Signs the clinician in and pushes the page as the clinician home does.
    void openScreen()
    {
        signInClinician();
        // The push is started and not waited for; settle() then gives the page time to load before
        // it is taken from the top of the navigator's stack.
        spawn(navigator->push(kWizard));
        settle();
        screen = navigator->pageItems().last();
        ASSERT_EQ(screen->objectName(), QStringLiteral("PatientIntakeWizard"));
        // The page is put into the window by hand. A QQuickItem takes no size from its parent on
        // its own, so the size has to be set too.
        screen->setParentItem(window->contentItem());
        screen->setSize(window->size());
        // The cast gives null both when the name is not found and when the object has another
        // type; the assertion below catches either.
        viewModel = qobject_cast<PatientIntakeWizardViewModel *>(find("patientIntakeViewModel"));
        ASSERT_NE(viewModel, nullptr);
        // Key events and active focus need an active window, and type() asserts that its field
        // really took the focus.
        window->requestActivate();
        draw();
    }

    QObject *find(const QString &name) const { return findNamed(screen, name); }
    QObject *find(const char *name) const { return find(QString::fromLatin1(name)); }
    QQuickItem *item(const char *name) const { return qobject_cast<QQuickItem *>(find(name)); }
    // isVisible() also takes hidden ancestors into account. False means hidden or not found, so a
    // negative check should use a name that is seen as shown elsewhere.
    bool shown(const char *name) const
    {
        QQuickItem *found = item(name);
        return found != nullptr && found->isVisible();
    }
    // As with shown(), a disabled ancestor makes the item count as disabled, and a name that is
    // not found gives false.
    bool enabled(const char *name) const
    {
        QQuickItem *found = item(name);
        return found != nullptr && found->isEnabled();
    }
    QString text(const char *name) const
    {
        QObject *found = find(name);
        // A missing item yields a marker text instead of an empty string, so a comparison with an
        // empty string cannot pass by accident and the failure names the item.
        return found ? found->property("text").toString()
                     : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    // Takes the name without its suffix: "intakePhone" reads the item "intakePhoneField". type()
    // and paste() build their names the same way.
    QString field(const char *name) const { return text((std::string(name) + "Field").c_str()); }

    // Typed key by key into the field, as a person would.
    void type(const char *name, const QString &keys)
    {
        QQuickItem *input = item((std::string(name) + "Field").c_str());
        ASSERT_NE(input, nullptr) << name;
        input->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(input->hasActiveFocus()) << name;
        // The window passes each key to the item with active focus. Keys must be Latin-1, as
        // toLatin1() gives 0 for any other character.
        for (const QChar key : keys)
            QTest::keyClick(window.get(), key.toLatin1());
    }
    // Pasted whole at the cursor.
    void paste(const char *name, const QString &value)
    {
        QObject *input = find((std::string(name) + "Field").c_str());
        ASSERT_NE(input, nullptr) << name;
        // Replaces whatever the field held. Setting the property from code does not emit
        // textEdited, which Qt keeps for edits by the user, so the signal is raised by hand below,
        // after the cursor has been moved to the end as a real paste would leave it.
        input->setProperty("text", value);
        input->setProperty("cursorPosition", value.size());
        ASSERT_TRUE(QMetaObject::invokeMethod(input, "textEdited"));
    }
    // The first three values are pasted even when empty, which counts as an edit and can bring up
    // the form's message. An empty email leaves that field untouched.
    void fillIn(const QString &first, const QString &last, const QString &dob, const QString &email = {})
    {
        paste("intakeFirstName", first);
        paste("intakeLastName", last);
        paste("intakeDateOfBirth", dob);
        if (!email.isEmpty())
            paste("intakeEmail", email);
    }
    void click(const char *name)
    {
        QQuickItem *control = item(name);
        ASSERT_NE(control, nullptr) << name;
        // Checked before the press so that a test cannot get through by pressing something a
        // person could not reach.
        ASSERT_TRUE(control->isVisible() && control->isEnabled()) << name;
        pressAccessibly(control);
        settle();
    }
    // Returns once the submission is over, whether it succeeded or failed, so callers check the
    // outcome themselves. A test that holds the reply must click the button directly instead,
    // because the wait here would run out before the reply is released.
    void createAndWait()
    {
        click("create_clinical_chart_button");
        ASSERT_TRUE(spinUntil([this] { return !viewModel->submitting(); }));
        settle();
        draw();
    }

    // Every named text against the nearest filled surface behind it, in
    // each theme, and a picture of each.
    void expectReadableInFourThemes(const QString &picture, const QStringList &names)
    {
        for (const ThemeVariant &variant : kFourThemes) {
            SCOPED_TRACE(variant.name);
            // The new appearance is set before draw(), so that the colours read below belong to
            // the theme being checked and match the saved picture.
            appearance.set(variant.dark, variant.highContrast);
            keepScreenshot(draw(), picture + QLatin1Char('-') + QLatin1String(variant.name));
            for (const QString &name : names) {
                SCOPED_TRACE(name.toStdString());
                QQuickItem *label = qobject_cast<QQuickItem *>(find(name));
                ASSERT_NE(label, nullptr);
                ASSERT_TRUE(label->isVisible());
                // The page background is the fallback when no ancestor is a fully opaque
                // rectangle. Translucent ones are passed over: a label on a half-transparent card
                // inside a solid panel is measured against the panel.
                QColor behind = theme->scaffoldBackground();
                for (QQuickItem *at = label->parentItem(); at != nullptr; at = at->parentItem()) {
                    const QColor fill = at->property("color").value<QColor>();
                    // Matched by class name because QQuickRectangle is not part of Qt's public C++
                    // API.
                    if (at->inherits("QQuickRectangle") && fill.alpha() == 255) {
                        behind = fill;
                        break;
                    }
                }
                EXPECT_GE(contrastRatio(label->property("color").value<QColor>(), behind),
                          kMinimumTextContrast);
            }
        }
        // Back to the light theme without high contrast, so that the rest of the test carries on
        // in the theme it began with.
        appearance.set(false, false);
    }

    // The first grab forces a frame and is thrown away; events it leaves behind are handled before
    // the second, which is the image returned.
    QImage draw()
    {
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    // Members are destroyed in reverse order, so the engine, declared before the navigator and
    // window, outlives both. `screen` and `viewModel` are borrowed from the pushed page and must
    // not be used once it is closed.
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *screen = nullptr;
    PatientIntakeWizardViewModel *viewModel = nullptr;
    QList<QVariantMap> chartsOpened;
};

TEST_F(PatientIntakeScreen, TypingFiltersEachFieldAndTheOneMessageFollowsTheEntry)
{
    openScreen();
    EXPECT_FALSE(shown("intakeFormMessageBox")) << "an untouched form says nothing";
    EXPECT_FALSE(enabled("create_clinical_chart_button"));

    type("intakeFirstName", QStringLiteral("An3n"));
    EXPECT_EQ(field("intakeFirstName"), QStringLiteral("Ann")) << "the digit is dropped where it was typed";
    EXPECT_TRUE(shown("intakeFormMessageBox"));
    // Only the first failing rule is reported: the first name is now fine, so the last name is
    // named although the date of birth is empty too.
    EXPECT_EQ(text("intakeFormMessage"), QStringLiteral("Last name is required"));

    type("intakeLastName", QStringLiteral("Lee"));
    EXPECT_EQ(text("intakeFormMessage"),
              QStringLiteral("Date of birth must be a valid date in MM-DD-YYYY format"));

    // The digits typed are 010519907; the first eight are kept and dashed as 01-05-1990.
    type("intakeDateOfBirth", QStringLiteral("0105/19907"));
    EXPECT_EQ(field("intakeDateOfBirth"), QStringLiteral("01-05-1990"))
        << "dashes come with the digits; the slash and a ninth digit do not";
    // Eight digits and two dashes put the cursor at 10. If it did not move past the inserted
    // dashes, the next digit would land in the wrong place.
    EXPECT_EQ(item("intakeDateOfBirthField")->property("cursorPosition").toInt(), 10);
    EXPECT_FALSE(shown("intakeFormMessageBox"));
    EXPECT_TRUE(enabled("create_clinical_chart_button"));

    // Filtering and validation are separate steps: the letter is dropped, but the seven digits
    // left are still refused. An optional field with a bad value disables the button just as a
    // missing required one does.
    type("intakePhone", QStringLiteral("555-1234x"));
    EXPECT_EQ(field("intakePhone"), QStringLiteral("555-1234"));
    EXPECT_EQ(text("intakeFormMessage"), QStringLiteral("Invalid phone format"));
    EXPECT_FALSE(enabled("create_clinical_chart_button"));

    paste("intakePhone", QStringLiteral("(555) 123-4567"));
    // One character over the limit of 50.
    paste("intakeMedicalRecordNumber", QString(51, QLatin1Char('M')));
    EXPECT_EQ(text("intakeFormMessage"),
              QStringLiteral("Medical record number must be 50 characters or less"));
    paste("intakeMedicalRecordNumber", QStringLiteral("mrn-1"));
    EXPECT_FALSE(shown("intakeFormMessageBox"));

    paste("intakeDateOfBirth", QStringLiteral("01/05/1990"));
    EXPECT_EQ(field("intakeDateOfBirth"), QStringLiteral("01-05-1990")) << "pasted with slashes";
}

TEST_F(PatientIntakeScreen, CreatesTheChartShowsItAndOpensItForTheSignedInUser)
{
    openScreen();
    fillIn(QStringLiteral("Hana"), QStringLiteral("Novak"), QStringLiteral("02292024"),
           QStringLiteral(" Hana.Novak@Example.ORG "));

    // Holding the reply freezes the page in its submitting state, so the busy texts and disabled
    // controls can be checked before releaseHeld() lets the creation finish.
    backend.injectFault("POST", kPatientsPath, ContractFault::hold().once());
    click("create_clinical_chart_button");
    ASSERT_TRUE(backend.waitForHeld(1));
    settle();
    EXPECT_EQ(text("create_clinical_chart_button"), QStringLiteral("Creating chart..."));
    EXPECT_TRUE(shown("intakeCreatingIndicator"));
    EXPECT_FALSE(enabled("create_clinical_chart_button"));
    EXPECT_FALSE(enabled("intakeResetButton"));
    EXPECT_FALSE(enabled("intakeFirstNameField"));
    keepInFourThemes(appearance, QStringLiteral("patient-intake-creating"), [this] { return draw(); });

    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->submitting(); }));
    settle();
    // Compared byte for byte, so the order of the keys counts as well. The email arrives trimmed
    // and in lower case, 02292024 has become 2024-02-29, a leap day, and the phone and record
    // number left blank are absent rather than sent empty.
    EXPECT_EQ(lastRequestTo(kPatientsPath)->body,
              QByteArray(R"({"firstName":"Hana","lastName":"Novak","dateOfBirth":"2024-02-29",)"
                         R"("email":"hana.novak@example.org"})"));
    EXPECT_FALSE(shown("create_clinical_chart_button"));
    EXPECT_TRUE(shown("intakeSuccessCard"));
    EXPECT_EQ(text("intakeSuccessTitle"), QStringLiteral("Clinical chart created"));
    EXPECT_EQ(text("intakeCreatedName"), QStringLiteral("Hana Novak"));
    const QString id = viewModel->createdId();
    EXPECT_EQ(text("intakeCreatedId"), QStringLiteral("Patient ID: ") + id);
    EXPECT_EQ(item("intakeCreatedId")->property("font").value<QFont>().family(), theme->monoFontFamily());
    EXPECT_FALSE(enabled("intakeFirstNameField")) << "the created entry stays visible but closed";
    EXPECT_EQ(field("intakeFirstName"), QStringLiteral("Hana"));
    EXPECT_TRUE(enabled("intakeResetButton"));
    ASSERT_TRUE(patients->patient(id).has_value());
    const auto onRoster = [&] {
        for (const auto &assignment : patients->assignments()) {
            if (assignment.patientId == id && assignment.clinicianId == PatientsContract::demoClinicianId())
                return true;
        }
        return false;
    };
    EXPECT_TRUE(onRoster()) << "the new chart is on the clinician's roster";
    expectReadableInFourThemes(
        QStringLiteral("patient-intake-created"),
        {"intakeSuccessTitle", "intakeCreatedName", "intakeCreatedId", "intakeCreatedNotice"});

    // The first read is refused once, and meanwhile the session's token is
    // renewed: the read is repeated and the chart opens with what it read.
    advance(1s); // a token issued later reads differently
    // refreshToken() is called while the refusal is being written, so the new token is already in
    // place when the 401 reaches the client.
    backend.injectFault("GET", kPatientPath, ContractFault::rewritten([this](ContractReply &reply) {
                                                 reply = ContractReply::error(401, "UNAUTHORIZED", "Expired");
                                                 refreshToken();
                                             }).once());
    click("intakeOpenPatientButton");
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QString(route::patientDetail); }));
    // One refused read and one repeat. More would mean the retry does not stop after it succeeds.
    EXPECT_EQ(requestsTo(kPatientsPath + QLatin1Char('/') + id), 2);
    ASSERT_EQ(chartsOpened.size(), 1);
    const QVariantMap arguments = chartsOpened.front();
    EXPECT_EQ(arguments.value(QStringLiteral("patient")).value<Patient>().id, id);
    EXPECT_EQ(arguments.value(QStringLiteral("patient")).value<Patient>().assignmentAccessMode,
              QStringLiteral("full"))
        << "the patient as read again, with the roster's assignment";
    EXPECT_FALSE(arguments.contains(QStringLiteral("token"))) << "the chart signs its own requests";
    EXPECT_EQ(arguments.value(QStringLiteral("user")).value<User>().id, PatientsContract::demoClinicianId());

    navigator->pop();
    settle();
    // Popping the chart uncovers the same page item, not a fresh one, so the success card and its
    // "create another" button are still there.
    EXPECT_EQ(navigator->currentRoute()->item(), screen);
    click("intakeCreateAnotherButton");
    EXPECT_FALSE(shown("intakeSuccessCard"));
    EXPECT_TRUE(shown("create_clinical_chart_button"));
    EXPECT_FALSE(enabled("create_clinical_chart_button"));
    EXPECT_EQ(field("intakeFirstName"), QString()) << "a new, empty form";
    EXPECT_TRUE(enabled("intakeFirstNameField"));
    EXPECT_FALSE(shown("intakeFormMessageBox"));
}

// The entry uses "ada" in lower case, so the refusal also shows that the match with the existing
// chart ignores case.
TEST_F(PatientIntakeScreen, ARefusedCreationKeepsTheEntriesUntilTheNextEdit)
{
    openScreen();
    // Ada Example, born 12 April 1961, has a chart already.
    fillIn(QStringLiteral("ada"), QStringLiteral("Example"), QStringLiteral("04-12-1961"));
    // The number of roster assignments serves as the measure here, as a successful creation adds
    // one for the clinician.
    const int patientsBefore = int(patients->assignments().size());
    createAndWait();
    EXPECT_TRUE(shown("intakeErrorCard"));
    EXPECT_EQ(text("intakeErrorText"),
              QStringLiteral("Unable to create this patient chart. A chart that may belong to this patient "
                             "already exists. It has been sent for separate review."));
    EXPECT_EQ(int(patients->assignments().size()), patientsBefore) << "nothing was created or linked";
    EXPECT_EQ(field("intakeFirstName"), QStringLiteral("ada"));
    EXPECT_EQ(field("intakeDateOfBirth"), QStringLiteral("04-12-1961"));
    EXPECT_TRUE(enabled("create_clinical_chart_button")) << "another attempt may follow";
    EXPECT_FALSE(shown("intakeSuccessCard"));
    expectReadableInFourThemes(QStringLiteral("patient-intake-refused"), {"intakeErrorText"});

    // What the server says is never shown as it is.
    backend.injectFault(
        "POST", kPatientsPath,
        ContractFault::answer(ContractReply::error(500, "INTERNAL", "SQLSTATE 23505 at node_modules")));
    createAndWait();
    EXPECT_EQ(text("intakeErrorText"),
              QStringLiteral(
                  "Unable to create this patient chart. A server error occurred. Please try again later."));

    type("intakeLastName", QStringLiteral("s"));
    EXPECT_FALSE(shown("intakeErrorCard")) << "an edit clears the failure";
}

TEST_F(PatientIntakeScreen, AFailedReadOfTheNewChartLeavesTheSuccessCard)
{
    openScreen();
    fillIn(QStringLiteral("Ivo"), QStringLiteral("Marsh"), QStringLiteral("07-04-1970"));
    createAndWait();
    ASSERT_TRUE(viewModel->created());

    // Set only after the chart has been created, so that the creation succeeds and just the read
    // that follows it fails.
    backend.injectFault("GET", kPatientPath, ContractFault::status(503));
    click("intakeOpenPatientButton");
    // The route does not change when the read fails, so the error flag is what the test can wait
    // for.
    ASSERT_TRUE(spinUntil([this] { return viewModel->hasError(); }));
    settle();
    EXPECT_EQ(text("intakeErrorText"), QStringLiteral("Unable to open the new patient chart. The service is "
                                                      "temporarily unavailable. Please try again later."));
    EXPECT_TRUE(shown("intakeSuccessCard"));
    EXPECT_TRUE(chartsOpened.isEmpty());

    // Reset from the app bar: an empty form, nothing created, no failure.
    click("intakeResetButton");
    EXPECT_FALSE(viewModel->created());
    EXPECT_FALSE(shown("intakeErrorCard"));
    EXPECT_EQ(field("intakeLastName"), QString());
}

TEST_F(PatientIntakeScreen, WithNobodySignedInTheChartDoesNotOpen)
{
    openScreen();
    fillIn(QStringLiteral("Ivo"), QStringLiteral("Marsh"), QStringLiteral("07-04-1970"));
    createAndWait();
    ASSERT_TRUE(viewModel->created());
    // Counted before signing out, so the check below shows that no further read was even sent, not
    // merely that no chart opened.
    const int reads = requestsTo(kPatientsPath + QLatin1Char('/') + viewModel->createdId());

    signOut();
    settle();
    click("intakeOpenPatientButton");
    EXPECT_EQ(requestsTo(kPatientsPath + QLatin1Char('/') + viewModel->createdId()), reads);
    EXPECT_TRUE(chartsOpened.isEmpty());
}

TEST_F(PatientIntakeScreen, AnAnswerForAClosedScreenIsDropped)
{
    openScreen();
    fillIn(QStringLiteral("Ivo"), QStringLiteral("Marsh"), QStringLiteral("07-04-1970"));
    backend.injectFault("POST", kPatientsPath, ContractFault::hold().once());
    click("create_clinical_chart_button");
    // Makes sure the request has reached the backend before the page is left; otherwise there
    // would be no late answer to drop.
    ASSERT_TRUE(backend.waitForHeld(1));

    click("intakeBackButton");
    // From here on only the navigator and `chartsOpened` are consulted, since `screen` and
    // `viewModel` belonged to the page just closed.
    EXPECT_TRUE(navigator->currentRouteName().isEmpty()) << "home again";
    backend.releaseHeld();
    settle();
    EXPECT_TRUE(navigator->currentRouteName().isEmpty());
    EXPECT_TRUE(chartsOpened.isEmpty());
}

TEST_F(PatientIntakeScreen, EveryTextReadsInEveryThemeAndTheKeyboardReachesEveryControl)
{
    openScreen();
    // The blank last name and date keep the form message visible, which
    // expectReadableInFourThemes() requires of each name it is given.
    fillIn(QStringLiteral("Ann"), QString(), QString());
    draw();
    expectReadableInFourThemes(QStringLiteral("patient-intake-editing"),
                               {"intakeChartOnlyTitle", "intakeChartOnlyText", "intakeRequiredHeading",
                                "intakeOptionalHeading", "intakeFirstNameLabel", "intakeFormMessage"});

    // Tab from the first field reaches every field, then the button.
    paste("intakeLastName", QStringLiteral("Lee"));
    // With the required fields valid the button becomes enabled; Qt Quick skips disabled items
    // when Tab moves the focus.
    paste("intakeDateOfBirth", QStringLiteral("01051990"));
    item("intakeFirstNameField")->forceActiveFocus(Qt::TabFocusReason);
    QStringList reached{window->activeFocusItem()->objectName()};
    // Six presses after the starting field give seven names: six fields and the button.
    for (int step = 1; step < 7; ++step) {
        QTest::keyClick(window.get(), Qt::Key_Tab);
        reached << window->activeFocusItem()->objectName();
    }
    EXPECT_EQ(reached, (QStringList{"intakeFirstNameField", "intakeLastNameField", "intakeDateOfBirthField",
                                    "intakePhoneField", "intakeEmailField", "intakeMedicalRecordNumberField",
                                    "create_clinical_chart_button"}));
    // The focus is on the button by now, so Return has to submit the form without any pointer or
    // accessible press.
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([this] { return viewModel->created(); }));
}

} // namespace
} // namespace np::test
