/*
 * Drives the phone form in a real, active window through keyboard, mouse and accessibility
 * actions. Typed text leaves the form through onPhoneNumberEdited, is stored in the window's
 * number property and comes back through the phoneNumber binding; submissions are counted in
 * another window property. The tests set number and busy on the window, as a caller would, and
 * read the outcome from items found by object name. The fixture has to install the theme before it
 * loads the scene and drop the scene before it detaches the theme from its appearance.
 */
#include "chrome_scene.h"

#include "app/ui/theme.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/four_themes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <string_view>

namespace np {
namespace {

using test::ChromeScene;

// The form as a caller holds it: the number and the busy flag are the
// caller's, the consent is the form's.
class AuthenticationPhoneFormScene : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The theme gets the address of a fixture member, so TearDown has to detach it before that
        // member dies.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        scene = std::make_unique<ChromeScene>(R"(Window {
            id: window
            width: 480; height: 900
            color: Theme.scaffoldBackground
            property string number: ""
            property int submits: 0
            property bool busy: false
            Component.onCompleted: Theme.applyMaterialStyle(window)
            AuthenticationPhoneForm {
                objectName: "form"
                width: parent.width
                title: "Mobile verification"
                submitLabel: "Continue"
                busy: window.busy
                phoneNumber: window.number
                onPhoneNumberEdited: value => window.number = value
                onSubmitted: window.submits += 1
            }
        })");
        ASSERT_NE(scene->root(), nullptr) << scene->errors().toStdString();
        ASSERT_TRUE(scene->showWindow());
        window = qobject_cast<QQuickWindow *>(scene->root());
        window->requestActivate();
        // Key presses reach the focused item only while the window is active, so the typing test
        // depends on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        form = scene->find(QStringLiteral("form"));
        consent = scene->find(QStringLiteral("phoneConsent"));
        submit = scene->find(QStringLiteral("phoneSubmit"));
        field = scene->find(QStringLiteral("phoneNumberField"));
        // A fatal failure here keeps the test body from running, which is why the tests use these
        // pointers unchecked.
        ASSERT_TRUE(form && consent && submit && field);
    }

    void TearDown() override
    {
        // The scene's bindings read the theme, so the scene goes first, while theme and appearance
        // are both still whole.
        scene.reset();
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
    }

    // A property name that doesn't exist reads as false too, so a renamed property would look like
    // a disabled button.
    bool submitEnabled() const { return submit->property("enabled").toBool(); }
    int submits() const { return window->property("submits").toInt(); }
    // A failed assertion leaves only this helper, not the calling test, which then carries on with
    // the consent unchanged.
    void toggleConsent()
    {
        ASSERT_TRUE(test::doAccessibleAction(consent, QStringLiteral("Toggle")));
        // The box shows the owner's state again on the next turn.
        QCoreApplication::processEvents();
    }

    test::ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::unique_ptr<ChromeScene> scene;
    QQuickWindow *window = nullptr;
    QObject *form = nullptr;
    QObject *consent = nullptr;
    QObject *submit = nullptr;
    QObject *field = nullptr;
};

TEST_F(AuthenticationPhoneFormScene, ConsentAloneEnablesTheButtonWhateverTheNumber)
{
    EXPECT_EQ(scene->find(QStringLiteral("phoneFormTitle"))->property("text").toString(),
              QStringLiteral("Mobile verification"));
    EXPECT_EQ(test::accessibleName(field), QStringLiteral("Mobile phone number"));
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("+1 555 123 4567"));
    EXPECT_EQ(submit->property("text").toString(), QStringLiteral("Continue"));
    EXPECT_FALSE(form->property("consent").toBool());
    EXPECT_FALSE(submitEnabled());

    // Typing a number does not enable it; the caller's copy follows the typing.
    qobject_cast<QQuickItem *>(field)->forceActiveFocus();
    for (const char key : std::string_view("+15551234567"))
        QTest::keyClick(window, key);
    EXPECT_EQ(window->property("number").toString(), QStringLiteral("+15551234567"));
    EXPECT_FALSE(submitEnabled());
    // The point lies 10 pixels inside the button and is mapped to window coordinates. A disabled
    // item receives no mouse events, so the count must stay at 0.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      qobject_cast<QQuickItem *>(submit)->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_EQ(submits(), 0);

    // Ticked, the button works even for an empty field: the caller refuses that.
    window->setProperty("number", QString());
    toggleConsent();
    EXPECT_TRUE(form->property("consent").toBool());
    EXPECT_TRUE(consent->property("checked").toBool());
    EXPECT_TRUE(submitEnabled());
    ASSERT_TRUE(test::pressAccessibly(submit));
    EXPECT_EQ(submits(), 1);

    toggleConsent();
    EXPECT_FALSE(submitEnabled());
}

TEST_F(AuthenticationPhoneFormScene, BusyDisablesEverythingAndKeepsTheConsent)
{
    // Consent comes first: without it the button would be disabled anyway, and the busy check
    // below would prove nothing.
    toggleConsent();
    window->setProperty("busy", true);
    EXPECT_EQ(submit->property("text").toString(), QStringLiteral("Saving…"));
    EXPECT_EQ(test::accessibleName(submit), QStringLiteral("Saving…"));
    EXPECT_FALSE(submitEnabled());
    EXPECT_FALSE(field->property("enabled").toBool());
    EXPECT_FALSE(consent->property("enabled").toBool());
    // The result is left unchecked on purpose of the count: what matters is that no submission
    // arrives, however the press is answered.
    test::pressAccessibly(submit);
    EXPECT_EQ(submits(), 0);

    window->setProperty("busy", false);
    // Nothing has toggled the box since busy was set, so a true value here means the consent
    // outlived the busy spell.
    EXPECT_TRUE(form->property("consent").toBool());
    EXPECT_TRUE(submitEnabled());
    EXPECT_EQ(submit->property("text").toString(), QStringLiteral("Continue"));
}

// The note's text sits on its shading, the rest on the page: both readable
// in every theme.
TEST_F(AuthenticationPhoneFormScene, TextsReadInEveryTheme)
{
    // Looked up once, since changing the appearance recolours the existing items; their colours
    // are read afresh in each round.
    QObject *note = scene->find(QStringLiteral("phoneFormWarning"));
    QObject *noteText = scene->find(QStringLiteral("phoneFormWarningText"));
    QObject *intro = scene->find(QStringLiteral("phoneFormIntro"));
    ASSERT_TRUE(note && noteText && intro);
    for (const auto &variant : test::kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        // Read after the appearance is set, because the window's colour is bound to the theme and
        // changes with it.
        const QColor page = window->property("color").value<QColor>();
        EXPECT_GE(test::contrastRatio(noteText->property("color").value<QColor>(),
                                      note->property("color").value<QColor>()),
                  test::kMinimumTextContrast)
            << variant.name;
        EXPECT_GE(test::contrastRatio(intro->property("color").value<QColor>(), page),
                  test::kMinimumTextContrast)
            << variant.name;
    }
    test::keepInFourThemes(appearance, QStringLiteral("authentication-phone-form"),
                           [this] { return window->grabWindow(); });
}

} // namespace
} // namespace np
