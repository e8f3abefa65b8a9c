/*
 * Tests the clinician enrollment interface in three layers: the panel alone, the details form's
 * model alone, and the whole screen against simulated backend contracts. The panel tests load the
 * QML with fixed properties and compare texts, buttons and progress bar with a table. The form
 * tests drive the model directly, without QML or network. The screen tests sign in an account, set
 * the contracts' state, open the screen and wait for it to be idle before looking at phase, items,
 * routes and recorded requests. State changed in a contract reaches an open screen only after
 * something asks for it again, so tests set it before opening or trigger a check.
 */
#include "tests/account/account_fixture.h"

#include "app/clinician/clinician_account_requirements_card_model.h"
#include "app/clinician/clinician_enrollment_controller.h"
#include "app/clinician/clinician_enrollment_screen_model.h"
#include "app/clinician/clinician_professional_details_form_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "platform/url_launcher.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"
#include "tests/support/enrollment_contract.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/legal_contract.h"
#include "tests/support/offscreen_item.h"
#include "tests/support/phone_contract.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Pulls the statically linked QML modules into the test program. Without a reference like this the
// linker can drop them, and the qrc pages loaded below would not be found.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ClinicianPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using Form = ClinicianProfessionalDetailsFormModel;

const QString kPending = EnrollmentContract::pendingAccountId();
const QString kNumber = QStringLiteral("+1 555 123 4567");
// Serves as the navigator's home page and also as the child shown once an account is enrolled.
const QUrl kPlaceholder(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml"));

// --- The panel: what each phase says and offers ------------------------------------

struct Action {
    const char *name; // the button's object name
    const char *text;
    // Tested through the button's QML type: a primary action must be a FilledButton, and the
    // others must not be.
    bool primary;
    bool enabled;
};

// The first five fields are the properties given to the panel, and the rest are what it must then
// show. The actions are listed in display order, and an empty list means that no named button may
// be visible.
struct PanelCase {
    const char *phase;
    const char *step;
    bool versioned;
    bool busy;
    bool canContinue;
    const char *title;
    const char *message;
    std::vector<Action> actions;
    const char *progress; // the progress bar's name, or null when it is hidden
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside PanelCase.
// Failures then print phase and step instead of the raw bytes of the struct.
void PrintTo(const PanelCase &c, std::ostream *os)
{
    *os << c.phase << '/' << c.step;
}

class PanelTest : public ::testing::TestWithParam<PanelCase> {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The style is applied before any QML is loaded through this engine, so the panel's
        // controls are created with it.
        theme->applyMaterialStyle(&window, &engine);
        window.resize(720, 900);
        window.show();
    }
    void TearDown() override
    {
        // The panel goes first, while its window and engine still exist. If loading failed the
        // pointer is null and the delete does nothing.
        delete panel.data();
        // The theme holds a pointer to the appearance member, which dies with the fixture, so the
        // link is cut here.
        theme->setSystemAppearance(nullptr);
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    // Members are destroyed in reverse order, so the window declared after the engine goes before
    // it. Keep this order when adding members that use the engine.
    QQmlEngine engine;
    QQuickWindow window;
    QPointer<QQuickItem> panel;
};

TEST_P(PanelTest, SaysAndOffersWhatThePhaseCallsFor)
{
    const PanelCase &c = GetParam();
    panel = loadIntoWindow(
        engine, window,
        QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/ClinicianEnrollmentPanel.qml")),
        {{QStringLiteral("phase"), QString::fromLatin1(c.phase)},
         {QStringLiteral("requiredStep"), QString::fromLatin1(c.step)},
         {QStringLiteral("versioned"), c.versioned},
         {QStringLiteral("busy"), c.busy},
         {QStringLiteral("canContinue"), c.canContinue}},
        false);
    ASSERT_NE(panel, nullptr);
    // Lets queued events run, so bindings and visibility have settled before they are read.
    QCoreApplication::processEvents();
    const QString label = QString::fromLatin1(c.phase) == QStringLiteral("patient")
                              ? QStringLiteral("Patient account")
                              : QStringLiteral("Clinician setup");
    EXPECT_EQ(itemText(panel, "panelLabel"), label);
    EXPECT_EQ(itemText(panel, "panelTitle"), QString::fromUtf8(c.title));
    EXPECT_EQ(itemText(panel, "panelMessage"), QString::fromUtf8(c.message));
    EXPECT_EQ(itemShown(panel, "panelProgress"), c.progress != nullptr);
    // A hidden bar has no expected name, so its accessible name is compared only where the case
    // gives one.
    if (c.progress) {
        EXPECT_EQ(accessibleName(findItem(panel, "panelProgress")), QString::fromLatin1(c.progress));
    }

    const QQuickItem *flow = findItem(panel, "panelActions");
    ASSERT_NE(flow, nullptr);
    QStringList shown;
    for (const QQuickItem *child : flow->childItems()) {
        // Hidden buttons and helper items without an object name are skipped, which leaves just
        // the offered actions to be compared.
        if (child->isVisible() && !child->objectName().isEmpty())
            shown << child->objectName();
    }
    QStringList expected;
    for (const Action &action : c.actions)
        expected << QString::fromLatin1(action.name);
    // Comparing whole lists catches an extra button and a wrong order as well as a missing one.
    // The loop below could not do that, because it looks only at the buttons it expects.
    EXPECT_EQ(shown, expected) << "in this order";
    for (const Action &action : c.actions) {
        const auto *button = qobject_cast<QQuickItem *>(findNamed(panel, QString::fromLatin1(action.name)));
        ASSERT_NE(button, nullptr) << action.name;
        EXPECT_EQ(button->property("text").toString(), QString::fromUtf8(action.text)) << action.name;
        EXPECT_EQ(button->isEnabled(), action.enabled) << action.name;
        // QML adds a generated suffix to the class name of a type written in QML, so only the
        // start of the name can be compared.
        EXPECT_EQ(
            QString::fromLatin1(button->metaObject()->className()).startsWith(QStringLiteral("FilledButton")),
            action.primary)
            << action.name;
    }
}

const char *const kSetup = "Account setup in progress";

// The three flags in each row are versioned, busy and canContinue. Versioned switches the message
// to "Your details are saved" for preparing and interrupted. Busy disables the main button and
// shows the bar, as the two chooseClinicalMode rows show. With canContinue false the agreements
// step keeps "Continue setup" visible but disabled. An empty required step falls back to a general
// message. Contact support is a filled button in the row with a saved access request and a plain
// one in the restricted row.
INSTANTIATE_TEST_SUITE_P(
    Phases, PanelTest,
    ::testing::Values(
        PanelCase{"checking",
                  "",
                  false,
                  false,
                  true,
                  "Checking your account setup",
                  "Retrieving your current setup status…",
                  {},
                  kSetup},
        PanelCase{"details",
                  "",
                  false,
                  false,
                  true,
                  "Finish your clinician setup",
                  "Confirm your details to open your clinical workspace.",
                  {},
                  nullptr},
        PanelCase{"preparing",
                  "",
                  false,
                  false,
                  true,
                  "Preparing your workspace",
                  "Saving your professional details and checking your account requirements…",
                  {},
                  kSetup},
        PanelCase{"preparing",
                  "",
                  true,
                  false,
                  true,
                  "Preparing your workspace",
                  "Your details are saved. You can close this window and return to continue setup.",
                  {},
                  kSetup},
        PanelCase{"chooseClinicalMode",
                  "",
                  true,
                  false,
                  true,
                  "Your workspace is prepared",
                  "Open your workspace to finish entering clinical mode.",
                  {{"openAction", "Open clinical workspace", true, true}},
                  nullptr},
        PanelCase{"chooseClinicalMode",
                  "",
                  true,
                  true,
                  true,
                  "Your workspace is prepared",
                  "Open your workspace to finish entering clinical mode.",
                  {{"openAction", "Open clinical workspace", true, false}},
                  kSetup},
        PanelCase{"ready",
                  "",
                  true,
                  false,
                  true,
                  "Your workspace is ready",
                  "Setup complete. Opening your clinical workspace…",
                  {},
                  nullptr},
        PanelCase{"existingClinical",
                  "",
                  true,
                  false,
                  true,
                  "Opening your workspace",
                  "Continuing to your clinical workspace…",
                  {},
                  nullptr},
        PanelCase{"review",
                  "",
                  true,
                  false,
                  true,
                  "Your access request is saved",
                  "Your designation uses a separate access path. Contact support to arrange access review.",
                  {{"supportAction", "Contact support", true, true},
                   {"checkStatusAction", "Check status", false, true}},
                  nullptr},
        PanelCase{"interrupted",
                  "",
                  false,
                  false,
                  true,
                  "Setup is taking a little longer",
                  "We’re reconnecting to check whether your setup progress was saved.",
                  {},
                  "Reconnecting automatically"},
        PanelCase{"interrupted",
                  "",
                  true,
                  false,
                  true,
                  "Setup is taking a little longer",
                  "Your details are saved. We’re reconnecting to finish setting up your workspace.",
                  {},
                  "Reconnecting automatically"},
        PanelCase{"retry",
                  "",
                  true,
                  false,
                  true,
                  "We couldn’t finish setup",
                  "Try again to continue. Your saved progress will be checked first.",
                  {{"retryAction", "Try again", true, true}},
                  nullptr},
        PanelCase{"requiredStep",
                  "details",
                  true,
                  false,
                  true,
                  "One more step to continue",
                  "Complete your professional details to continue.",
                  {},
                  nullptr},
        PanelCase{"requiredStep",
                  "agreements",
                  true,
                  false,
                  false,
                  "One more step to continue",
                  "Review the current registration agreements to continue.",
                  {{"retryAction", "Continue setup", true, false}},
                  nullptr},
        PanelCase{"requiredStep",
                  "phone",
                  true,
                  false,
                  true,
                  "One more step to continue",
                  "Verify your mobile number to continue.",
                  {{"retryAction", "Continue setup", true, true}},
                  nullptr},
        PanelCase{"requiredStep",
                  "email",
                  true,
                  false,
                  true,
                  "One more step to continue",
                  "Confirm your account email, then sign in again.",
                  {{"signInAction", "Sign in again", true, true}},
                  nullptr},
        PanelCase{"requiredStep",
                  "sign_in",
                  true,
                  false,
                  true,
                  "One more step to continue",
                  "Sign in again to refresh your account session.",
                  {{"signInAction", "Sign in again", true, true}},
                  nullptr},
        PanelCase{"requiredStep",
                  "support",
                  true,
                  false,
                  true,
                  "One more step to continue",
                  "Your saved setup details need review. Contact support before replacing them.",
                  {{"supportAction", "Contact support", false, true}},
                  nullptr},
        PanelCase{"requiredStep",
                  "",
                  true,
                  true,
                  true,
                  "One more step to continue",
                  "Check your account requirements, then continue setup. Contact support if it remains "
                  "unavailable.",
                  {{"retryAction", "Continue setup", true, false}},
                  kSetup},
        PanelCase{
            "restricted",
            "",
            false,
            false,
            true,
            "Access needs attention",
            "Clinical access is unavailable for this account. Contact support to resolve your account’s "
            "access status.",
            {{"supportAction", "Contact support", false, true}},
            nullptr},
        PanelCase{"signIn",
                  "",
                  false,
                  false,
                  true,
                  "Sign in to continue",
                  "Your account session changed or is no longer available.",
                  {{"signInAction", "Sign in again", true, true}},
                  nullptr},
        PanelCase{"patient",
                  "",
                  false,
                  false,
                  true,
                  "Continue to your patient portal",
                  "You’re signed in with your patient account.",
                  {{"openAction", "Open patient portal", true, true}},
                  nullptr}),
    [](const auto &info) {
        // The phase alone is not unique, so step and flags are added: the agreements row becomes
        // "requiredStep_agreements_versioned". canContinue is not part of the name, so two rows
        // that differ only in that flag would collide.
        return std::string(info.param.phase) + (info.param.step[0] ? std::string("_") + info.param.step : "")
               + (info.param.versioned ? "_versioned" : "") + (info.param.busy ? "_busy" : "");
    });

// --- The form's own rules ------------------------------------------------------------

TEST(ProfessionalDetailsForm, PrefillsFromTheDisplayNameOnce)
{
    // The text is trimmed and then split at its first run of whitespace, which may be a tab.
    // Whatever follows becomes the last name, with its inner blanks kept as they are: three blanks
    // between the second and third word stay three.
    const struct {
        const char *displayName;
        const char *first;
        const char *last;
    } cases[] = {
        {"  Grace  Brewster   Hopper ", "Grace", "Brewster   Hopper"},
        {"Grace Brewster Hopper", "Grace", "Brewster Hopper"},
        {"Ada", "Ada", ""},
        {"   ", "", ""},
        {"Ada\tLovelace", "Ada", "Lovelace"},
    };
    for (const auto &c : cases) {
        // A new form for each case, because a form accepts a prefill just once.
        Form form;
        form.prefill(QString::fromUtf8(c.displayName));
        EXPECT_EQ(form.firstName(), QString::fromUtf8(c.first)) << c.displayName;
        EXPECT_EQ(form.lastName(), QString::fromUtf8(c.last)) << c.displayName;
        // The blank display name is covered too: it leaves both fields empty, yet it still uses up
        // the one prefill, so this second name is ignored there as well.
        form.prefill(QStringLiteral("Someone Else"));
        EXPECT_EQ(form.firstName(), QString::fromUtf8(c.first)) << "only once";
    }
}

TEST(ProfessionalDetailsForm, ChecksEachFieldAndHandsOverTrimmedDetails)
{
    Form form;
    // Stays invalid until the form emits submitted, so isValid() tells whether anything was handed
    // over.
    QVariant handed;
    QObject::connect(&form, &Form::submitted, &form,
                     [&handed](const QVariant &details) { handed = details; });
    // A new form starts disabled, so this choice must have no effect and the index stays at -1,
    // meaning nothing chosen.
    form.chooseDesignation(0);
    EXPECT_EQ(form.designationIndex(), -1) << "a disabled form keeps its choice";
    form.setEnabled(true);

    EXPECT_EQ(form.firstNameError(), QString()) << "quiet before the first try";
    form.setFirstName(QStringLiteral("   "));
    form.setNpi(QStringLiteral("12345"));
    // The first try turns the field messages on. From here they follow the values directly, which
    // is why the custom designation error further down appears without another submit.
    form.submit();
    EXPECT_FALSE(handed.isValid());
    EXPECT_EQ(form.firstNameError(), QStringLiteral("First name is required"));
    EXPECT_EQ(form.lastNameError(), QStringLiteral("Last name is required"));
    EXPECT_EQ(form.designationError(), QStringLiteral("Select your designation"));
    EXPECT_EQ(form.npiError(), QStringLiteral("Enter a 10-digit NPI or leave blank"));

    // "Other designation" asks for its own, and a new choice clears it.
    form.chooseDesignation(Form::designations().indexOf(QStringLiteral("Other designation")));
    ASSERT_TRUE(form.customDesignationShown());
    EXPECT_EQ(form.customDesignationError(), QStringLiteral("Designation is required"));
    form.setCustomDesignation(QStringLiteral("Doula"));
    // Choosing the entry that is already selected still counts as a new choice and empties the
    // custom text.
    form.chooseDesignation(Form::designations().indexOf(QStringLiteral("Other designation")));
    EXPECT_EQ(form.customDesignation(), QString());
    form.setCustomDesignation(QStringLiteral("  Midwife  "));

    form.setFirstName(QStringLiteral(" Grace "));
    form.setMiddleInitial(QStringLiteral("BX"));
    EXPECT_EQ(form.middleInitial(), QStringLiteral("B")) << "one character at most";
    form.setLastName(QStringLiteral(" Hopper"));
    form.setNpi(QStringLiteral("1234567890"));
    form.setOrganization(QStringLiteral(" Harbor Clinic "));
    form.submit();
    // Stops the test if nothing usable was handed over. Without this, value() would return default
    // details and the comparisons below would fail with misleading results.
    ASSERT_TRUE(handed.canConvert<ClinicianProfessionalDetails>());
    const auto details = handed.value<ClinicianProfessionalDetails>();
    // The name parts are trimmed and joined with single blanks, so the blanks typed around the
    // first and last name are gone and the shortened initial stands between them.
    EXPECT_EQ(details.fullName, QStringLiteral("Grace B Hopper"));
    // The text typed for "Other designation" is handed over in place of that entry, trimmed.
    EXPECT_EQ(details.designation, QStringLiteral("Midwife"));
    EXPECT_EQ(details.organization, QStringLiteral("Harbor Clinic"));
    EXPECT_EQ(details.npi, QStringLiteral("1234567890"));
    EXPECT_EQ(details.notes, std::nullopt);

    // What the strict reader refuses never leaves the form.
    handed = QVariant();
    // A bell character is not caught by a field message of the form. The stricter details check
    // refuses it, so the form shows its general error text and emits nothing.
    form.setOrganization(QStringLiteral("Harbor\u0007Clinic"));
    form.submit();
    EXPECT_FALSE(handed.isValid());
    EXPECT_EQ(form.errorText(), QStringLiteral("Check your professional details and try again."));
    form.setOrganization(QString());
    form.submit();
    EXPECT_TRUE(handed.isValid());
    // The general error does not linger: once a submit goes through, the text is empty again.
    EXPECT_EQ(form.errorText(), QString());
}

TEST(ProfessionalDetailsForm, JoinsTheNamePartsThatHoldText)
{
    EXPECT_EQ(Form::fullNameOf(QStringLiteral("Grace"), QString(), QStringLiteral("Hopper")),
              QStringLiteral("Grace Hopper"));
    // A middle part of one blank counts as empty. If it were joined like the others, several
    // blanks would stand between first and last name.
    EXPECT_EQ(Form::fullNameOf(QStringLiteral(" Grace "), QStringLiteral(" "), QStringLiteral(" Hopper ")),
              QStringLiteral("Grace Hopper"));
    EXPECT_EQ(Form::fullNameOf(QStringLiteral("Grace"), QStringLiteral("B"), QStringLiteral("Hopper")),
              QStringLiteral("Grace B Hopper"));
}

// --- The screen against the contracts -------------------------------------------------

class RecordingLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl &) override { return opens; }
    bool open(const QUrl &url, LaunchMode) override
    {
        // The address is recorded whether or not opening is meant to succeed, so a test can see
        // the attempt in both cases.
        opened << url;
        return opens;
    }

    // Governs both canOpen and open. Set to false, it acts as a device with no program for the
    // address, whichever of the two the caller asks.
    bool opens = true;
    QList<QUrl> opened;
};

// A signed-in pending account with the phone, legal and enrollment
// contracts, the screen offscreen in a window whose engine reads the test's
// container, and a navigator whose routes stand in for sign-in, the patient
// home and the agreements.
class EnrollmentScreen : public AccountFixture {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        AccountFixture::SetUp();
        auto recording = std::make_unique<RecordingLauncher>();
        // The raw pointer is taken before ownership moves into services. It is borrowed, and is
        // good for as long as services keeps the launcher.
        launcher = recording.get();
        services.urlLauncher = std::move(recording);
        phone = installPhoneContract(backend);
        legal = installLegalContract(backend);
        enrollments = installEnrollmentContract(backend);

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // QML objects created by this engine look up their services in the test's container, so
        // this has to come before the screen is loaded.
        setQmlProviderContainer(engine, &container());
        theme->applyMaterialStyle(&window, &engine);
        window.resize(1280, 900);
        window.show();

        std::vector<RouteDefinition> routes;
        // The three target pages need no content or arguments. Tests look at the route name and at
        // how many routes are left.
        for (const auto &[name, page] :
             {std::pair{QString(route::login), QStringLiteral("LoginScreen")},
              std::pair{QString(route::patientHome), QStringLiteral("PatientHome")},
              std::pair{QString(route::legalConsent), QStringLiteral("Consent")}}) {
            RouteDefinition definition;
            definition.name = name;
            definition.pageName = page;
            definition.title = page;
            definition.arguments = [](const QVariant &) { return QVariantMap(); };
            routes.push_back(definition);
        }
        navigator = std::make_unique<AppNavigator>(&engine, routes);
        navigator->setHome(kPlaceholder, QStringLiteral("Home"),
                           {{QStringLiteral("pageName"), QStringLiteral("Start")}});
        // Gives dialogs a parent item in this window. The support dialog test depends on it.
        navigator->setDialogHost(window.contentItem());
        // Makes this navigator the one that application code reaches globally. TearDown has to
        // clear it before the object is destroyed.
        setAppNavigatorKey(navigator.get());
    }

    QObject *openDialog() const
    {
        // Looks at the top route only, and returns null when that is an ordinary page. A null
        // result therefore means that no dialog is in front.
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }

    void TearDown() override
    {
        // The screen is deleted while navigator, container and backend still exist, since its
        // models may use them until the end. Settling afterwards lets deferred deletions and
        // queued calls finish.
        delete screen.data();
        settle();
        navigator->setDialogHost(nullptr);
        // The global key and the dialog host are cleared before the navigator is destroyed, so
        // nothing keeps a pointer to it.
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        setQmlProviderContainer(engine, nullptr);
        // Requests still held by a fault are let go before the base fixture is taken down, so a
        // test that stopped halfway leaves none waiting.
        backend.releaseHeld();
        AccountFixture::TearDown();
        theme->setSystemAppearance(nullptr);
    }

    void signInPending(AccountPersona persona = AccountPersona::pending)
    {
        // The persona changes what the session says about the account, while the account id stays
        // the pending one. The contracts keep their state under the account derived from the
        // token, so it is stored here for later calls.
        token = signIn(kPending, personaState(persona));
        account = LegalContract::accountOf(token);
    }
    // Needs signInPending() first, because account is empty until then. Call it before open(), or
    // let the card check again afterwards.
    void satisfyRequirements()
    {
        phone->setState(account, {kNumber, true, false, 1});
        legal->setCovered(account);
    }

    void open(const QString &displayName = {}, bool withChild = false)
    {
        QVariantMap properties{{QStringLiteral("displayName"), displayName}};
        if (withChild) {
            // The component is parented to the engine, so it outlives the screen that shows it and
            // needs no cleanup in the test.
            auto *home = new QQmlComponent(&engine, kPlaceholder, &engine);
            properties.insert(QStringLiteral("child"), QVariant::fromValue(home));
        }
        screen = loadIntoWindow(
            engine, window,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/ClinicianEnrollmentScreen.qml")),
            properties, true);
        // An ASSERT leaves only this helper and not the test that called it. The accessors below
        // tolerate a missing screen, so the test goes on to fail on its expectations.
        ASSERT_NE(screen, nullptr);
        waitIdle();
    }

    ClinicianEnrollmentScreenModel *model() const
    {
        return screen ? screen->property("model").value<ClinicianEnrollmentScreenModel *>() : nullptr;
    }
    ClinicianEnrollmentController *controller() const { return model() ? model()->controller() : nullptr; }
    QString phase() const { return controller() ? controller()->phaseName() : QStringLiteral("<none>"); }
    Form *form() const
    {
        QObject *item = findNamed(screen, QStringLiteral("detailsForm"));
        return item ? item->property("model").value<Form *>() : nullptr;
    }
    // Null when the requirements card is not on the screen, so tests use it to show that no card
    // was created. Check it before calling check() in a state where the card may be absent.
    ClinicianAccountRequirementsCardModel *card() const
    {
        return qobject_cast<ClinicianAccountRequirementsCardModel *>(
            findNamed(screen, QStringLiteral("accountRequirementsModel")));
    }

    void waitIdle()
    {
        // Settling first gives queued work the chance to start. Otherwise both models could still
        // look idle before their first request had been made.
        settle();
        EXPECT_TRUE(spinUntil([this] {
            // Setup and the requirements card are busy independently, so both have to finish. A
            // missing controller or card counts as idle.
            return !controller() || (!controller()->busy() && (!card() || !card()->busy()));
        })) << "phase "
            << phase().toStdString() << ", setup busy " << (controller() && controller()->busy())
            << ", requirements busy " << (card() && card()->busy());
        // Finishing may queue more updates, such as a new phase being shown. They are processed
        // and drawn before the test reads any item.
        settle();
        draw();
    }
    QImage draw()
    {
        // The first grab makes the scene lay out and render, which can queue further changes.
        // These are processed, and the second grab is the image that is kept.
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }

    QQuickItem *find(const char *name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(screen, QString::fromLatin1(name)));
    }
    QString text(const char *name) const
    {
        const QQuickItem *item = find(name);
        // A missing item gives a text that contains its name, so the comparison fails with a clear
        // message instead of reading a null pointer.
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool shown(const char *name) const
    {
        const QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    // The order matters: shown() is false for a missing item, so isEnabled() is never called on
    // null.
    bool usable(const char *name) const { return shown(name) && find(name)->isEnabled(); }
    void click(const char *name)
    {
        QQuickItem *item = find(name);
        ASSERT_NE(item, nullptr) << name;
        // A hidden or disabled button fails the test here, so a press can stand only for something
        // the user could do.
        ASSERT_TRUE(item->isVisible() && item->isEnabled()) << name;
        ASSERT_TRUE(pressAccessibly(item)) << name;
        // Returns after the work started by the press has ended. To look at a state in between,
        // call pressAccessibly() directly, as the held registration below does.
        waitIdle();
    }

    // Wide and at a phone's width, in every theme.
    void keepShots(const QString &prefix)
    {
        for (const int width : {1280, 360}) {
            // The screen item is resized along with the window in each round. With a limit of 400,
            // the width 1280 is stored as "-wide" and 360 as "-narrow".
            window.resize(width, 900);
            screen->setSize(window.size());
            settle();
            keepInFourThemes(appearance,
                             prefix + (width > 400 ? QStringLiteral("-wide") : QStringLiteral("-narrow")),
                             [this] { return draw(); });
        }
        // Back to the size set up at the start, so later steps of the same test see the wide
        // layout again.
        window.resize(1280, 900);
        screen->setSize(window.size());
        settle();
    }
    void expectReadable(std::initializer_list<const char *> names)
    {
        for (const ThemeVariant &variant : kFourThemes) {
            SCOPED_TRACE(variant.name);
            // Switching the appearance recolours the live screen, and draw() lets the new colours
            // arrive before they are read.
            appearance.set(variant.dark, variant.highContrast);
            draw();
            for (const char *name : names) {
                // Each name must belong to an item that is on the screen at this moment and has a
                // color property.
                const QColor color = find(name)->property("color").value<QColor>();
                EXPECT_GE(contrastRatio(color, theme->scaffoldBackground()), kMinimumTextContrast) << name;
            }
        }
        // Restores the light theme with normal contrast for the steps that follow.
        appearance.set(false, false);
    }

    // Counts the POSTs to the enrollment path, so a test can show that the form's own checks
    // stopped a submit before anything was sent.
    int registrations() const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count +=
                request.method == "POST" && request.path == QStringLiteral("/api/v2/clinician-enrollments");
        return count;
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<AppNavigator> navigator;
    // Becomes null by itself when the screen is deleted, so a test may delete it, open another one
    // and go on using the same helpers.
    QPointer<QQuickItem> screen;
    RecordingLauncher *launcher = nullptr;
    std::shared_ptr<PhoneContract> phone;
    std::shared_ptr<LegalContract> legal;
    std::shared_ptr<EnrollmentContract> enrollments;
    QString token;
    QString account;
};

TEST_F(EnrollmentScreen, APendingAccountEntersItsDetailsOnceTheRequirementsAreMet)
{
    signInPending();
    // Only the phone requirement is met at this point. The agreements stay open, and that alone
    // keeps the form disabled below.
    phone->setState(account, {kNumber, true, false, 1});
    open(QStringLiteral("  Grace  Brewster Hopper "));
    EXPECT_EQ(phase(), QStringLiteral("details"));
    EXPECT_EQ(text("panelTitle"), QStringLiteral("Finish your clinician setup"));
    EXPECT_TRUE(shown("requirementsCard"));
    EXPECT_TRUE(shown("detailsArea"));
    EXPECT_EQ(form()->firstName(), QStringLiteral("Grace"));
    EXPECT_EQ(form()->lastName(), QStringLiteral("Brewster Hopper"));

    // The agreements are still owed: the form waits for the card.
    EXPECT_FALSE(model()->requirementsReady());
    EXPECT_FALSE(form()->enabled());
    EXPECT_FALSE(find("continueButton")->isEnabled());
    EXPECT_FALSE(find("firstNameField")->isEnabled());
    keepShots(QStringLiteral("enrollment-details-waiting"));

    legal->setCovered(account);
    // Covering the agreements changes the simulated server alone. The card has to ask again before
    // the screen learns of it and enables the form.
    card()->check();
    waitIdle();
    EXPECT_TRUE(model()->requirementsReady());
    EXPECT_TRUE(usable("continueButton"));
    EXPECT_TRUE(shown("requirementsChecked"));

    // Nothing chosen yet: the checks speak and nothing is sent.
    form()->setLastName(QStringLiteral("Hopper"));
    // The names are filled in, so the designation is the one required field left open. The
    // registration count of 0 shows that the submit ended inside the form.
    click("continueButton");
    EXPECT_EQ(text("designationError"), QStringLiteral("Select your designation"));
    EXPECT_EQ(registrations(), 0);
    expectReadable({"designationError", "panelTitle", "panelMessage", "panelLabel"});
    keepShots(QStringLiteral("enrollment-details-ready"));

    // While the registration is on its way the form is closed.
    form()->chooseDesignation(0);
    // Holds a single registration at the backend, so the state between sending and answer can be
    // examined for as long as the test needs.
    backend.injectFault("POST", QStringLiteral("/api/v2/clinician-enrollments"),
                        ContractFault::hold().once());
    // Pressed without click(), which would wait for the setup to become idle. That cannot happen
    // while the request is held.
    ASSERT_TRUE(pressAccessibly(find("continueButton")));
    // Waits until the request has reached the backend, so the checks that follow look at the
    // sending state and not at the moment before it.
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    EXPECT_TRUE(controller()->busy());
    EXPECT_FALSE(form()->enabled());
    EXPECT_TRUE(shown("panelProgress"));
    backend.releaseHeld();
    waitIdle();

    // One space between the names, without the empty middle initial.
    ASSERT_TRUE(enrollments->enrollment(account).details);
    EXPECT_EQ(enrollments->enrollment(account).details->at("fullName"), "Grace Hopper");
    // The answer moves the screen from details to the prepared workspace without any further step
    // by the test, and the form disappears.
    EXPECT_EQ(phase(), QStringLiteral("chooseClinicalMode"));
    EXPECT_FALSE(shown("detailsArea"));
    EXPECT_EQ(text("workspaceTitle"), QStringLiteral("Your private clinical workspace"));
    EXPECT_TRUE(usable("openAction"));
    keepShots(QStringLiteral("enrollment-prepared"));
}

TEST_F(EnrollmentScreen, AOneWordNameFillsOnlyTheFirstName)
{
    signInPending();
    satisfyRequirements();
    open(QStringLiteral("Grace"));
    EXPECT_EQ(form()->firstName(), QStringLiteral("Grace"));
    EXPECT_EQ(form()->lastName(), QString());
    // The model and the visible field are compared separately, which shows that a prefilled value
    // also reaches the QML text field.
    EXPECT_EQ(text("firstNameField"), QStringLiteral("Grace"));
    EXPECT_EQ(text("lastNameField"), QString());
}

TEST_F(EnrollmentScreen, RequiredStepsShowTheCardOnlyWhereItHelps)
{
    signInPending();
    phone->setState(account, {kNumber, true, false, 1});

    // The agreements: the card, and "Continue setup" once the card is satisfied.
    enrollments->enrollment(account).requiredStep = QStringLiteral("agreements");
    // The step was set on the contract first, so the opening check already returns it and the
    // screen starts in requiredStep.
    open();
    EXPECT_EQ(phase(), QStringLiteral("requiredStep"));
    EXPECT_EQ(text("panelMessage"),
              QStringLiteral("Review the current registration agreements to continue."));
    EXPECT_TRUE(shown("requirementsCard"));
    EXPECT_TRUE(shown("retryAction"));
    // The button is visible but disabled while the card still reports open agreements. This is the
    // canContinue property of the panel seen from the whole screen.
    EXPECT_FALSE(find("retryAction")->isEnabled());
    EXPECT_FALSE(shown("detailsArea"));
    keepShots(QStringLiteral("enrollment-agreements"));
    legal->setCovered(account);
    card()->check();
    waitIdle();
    EXPECT_TRUE(usable("retryAction"));

    // The e-mail: "Sign in again" and no card.
    delete screen.data();
    settle();
    enrollments->enrollment(account).requiredStep = QStringLiteral("email");
    open();
    EXPECT_EQ(phase(), QStringLiteral("requiredStep"));
    EXPECT_EQ(text("panelMessage"), QStringLiteral("Confirm your account email, then sign in again."));
    // The card could not help with an e-mail confirmation, so it is not created at all, rather
    // than merely hidden.
    EXPECT_EQ(card(), nullptr);
    EXPECT_TRUE(usable("signInAction"));
    EXPECT_FALSE(shown("retryAction"));
}

TEST_F(EnrollmentScreen, SupportOpensMailAndFallsBackToTheAddress)
{
    // The admin persona leads to the restricted phase, which offers support and no form.
    signInPending(AccountPersona::admin);
    open();
    ASSERT_EQ(phase(), QStringLiteral("restricted"));
    EXPECT_FALSE(shown("detailsArea"));

    click("supportAction");
    ASSERT_EQ(launcher->opened.size(), 1);
    EXPECT_EQ(launcher->opened.front(),
              QUrl(QStringLiteral("mailto:") + ClinicianEnrollmentScreenModel::supportAddress()));
    settle();
    // Opening the mail program succeeded, so no dialog may appear. It is the fallback for the
    // other case.
    EXPECT_EQ(openDialog(), nullptr);

    // From here the launcher refuses, as on a device without a mail program, and the same button
    // has to show the address instead.
    launcher->opens = false;
    click("supportAction");
    settle();
    QObject *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("supportDialog"));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Contact Nolder Parvex support"));
    auto *address = qobject_cast<QQuickItem *>(findNamed(dialog, QStringLiteral("supportAddress")));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->property("text").toString(), ClinicianEnrollmentScreenModel::supportAddress());
    // The user has to copy the address by hand in this case, so its text must be selectable.
    EXPECT_TRUE(address->property("selectByMouse").toBool());
    keepShots(QStringLiteral("enrollment-support-dialog"));
    auto *close = qobject_cast<QQuickItem *>(findNamed(dialog, QStringLiteral("supportCloseButton")));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->property("text").toString(), QStringLiteral("Close"));
    // click() searches below the screen, while this button was found inside the dialog's own item,
    // so it is pressed directly.
    ASSERT_TRUE(pressAccessibly(close));
    settle();
    EXPECT_EQ(openDialog(), nullptr);
}

TEST_F(EnrollmentScreen, SignOutEndsTheSessionAndLeavesForSignInAlone)
{
    signInPending();
    satisfyRequirements();
    open(QStringLiteral("Grace Hopper"));
    click("signOutButton");
    EXPECT_EQ(navigator->currentRouteName(), QString(route::login));
    // Signing out replaces the whole stack, so going back cannot lead to a page of the ended
    // session.
    EXPECT_EQ(navigator->routes().size(), 1u) << "every other page removed";
    EXPECT_FALSE(authState().state().isAuthenticated());
    EXPECT_FALSE(store->entries.contains(QStringLiteral("cognito_access_token")))
        << "the stored session ended";
    // The screen was loaded into the window and not pushed as a route, so it outlives the
    // navigation and its phase can still be read.
    EXPECT_EQ(phase(), QStringLiteral("signIn"));
}

TEST_F(EnrollmentScreen, SignOutLeavesAnotherSignedInIdentityAlone)
{
    signInPending();
    satisfyRequirements();
    open();
    // Someone else signed in on this device meanwhile.
    signIn(QStringLiteral("demo-clinician"), personaState(AccountPersona::hcp));
    // Lets the open screen notice the new identity. It then drops to signIn, because the session
    // it was opened for is no longer the current one.
    settle();
    EXPECT_EQ(phase(), QStringLiteral("signIn"));
    // Kept for comparison, since the press must not navigate anywhere while the session belongs to
    // someone else.
    const QString before = navigator->currentRouteName();
    click("signOutButton");
    EXPECT_EQ(navigator->currentRouteName(), before);
    EXPECT_TRUE(authState().state().isAuthenticated());
    // The button must not stay stuck in its working state after a sign-out that had nothing to
    // end.
    EXPECT_FALSE(model()->signingOut());
}

TEST_F(EnrollmentScreen, APatientAccountIsSentToItsPortal)
{
    signInPending(AccountPersona::patient);
    open(QStringLiteral("Grace Hopper"));
    ASSERT_EQ(phase(), QStringLiteral("patient"));
    EXPECT_EQ(text("panelLabel"), QStringLiteral("Patient account"));
    EXPECT_FALSE(shown("detailsArea"));
    keepShots(QStringLiteral("enrollment-patient"));
    // The same object name serves the clinical workspace and the patient portal. The phase decides
    // which of them opens.
    click("openAction");
    EXPECT_EQ(navigator->currentRouteName(), QString(route::patientHome));
    // The portal replaces the home page as well, so the patient cannot go back to the clinician
    // setup.
    EXPECT_EQ(navigator->routes().size(), 1u);
}

TEST_F(EnrollmentScreen, AClinicalAccountGoesStraightToItsHome)
{
    // Uses the contract's clinician account instead of the pending one, so signInPending() does
    // not fit and the account is derived here by hand.
    token = signIn(EnrollmentContract::clinicianAccountId(), personaState(AccountPersona::hcp));
    account = LegalContract::accountOf(token);
    open(QString(), true);
    // Either phase is accepted, because both mean that the account may enter. What counts is that
    // the child is shown in place of the setup page.
    EXPECT_TRUE(phase() == QStringLiteral("ready") || phase() == QStringLiteral("existingClinical"))
        << phase().toStdString();
    EXPECT_TRUE(model()->showsChild());
    EXPECT_TRUE(shown("enrolledContent"));
    EXPECT_FALSE(shown("enrollmentPage")) << "no app bar of this screen";
    EXPECT_FALSE(shown("detailsArea"));
}

} // namespace
} // namespace np::test
