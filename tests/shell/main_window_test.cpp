/*
 * Puts the application's Main.qml in a window over the navigator from NavigatorFixture and checks
 * that what is on screen follows the navigator. Routes are pushed and popped on the navigator, and
 * the tests then compare the QML stack's current item and depth with it. The snack bar is driven
 * the same way, through showSnackBar, and its colours are measured in the four themes.
 */
#include "navigator_fixture.h"

#include "app/ui/theme.h"
#include "tests/support/four_themes.h"

#include <QQmlComponent>
#include <QQuickWindow>

namespace np::test {
namespace {

class MainWindow : public NavigatorFixture {
protected:
    // The base class has already built the navigator, which Main.qml receives as an initial
    // property. A constructor cannot use ASSERT, so a failed load is recorded here and the tests
    // assert on root before going on. setParentItem only makes the item part of the scene; root
    // keeps ownership.
    MainWindow()
    {
        window.resize(640, 480);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        if (!root)
            ADD_FAILURE() << component.errorString().toStdString();
        else
            root->setParentItem(window.contentItem());
    }
    // The pages go before the window that shows them and before the base class destroys the
    // navigator they were given.
    ~MainWindow() override { root.reset(); }

    // Null when the stack is missing or empty, whereas depth() below dereferences the stack and so
    // needs a loaded root.
    QQuickItem *shown() const
    {
        auto *stack = root->findChild<QQuickItem *>(QStringLiteral("navigatorStack"));
        return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    }
    int depth() const
    {
        return root->findChild<QQuickItem *>(QStringLiteral("navigatorStack"))->property("depth").toInt();
    }

    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

TEST_F(MainWindow, ShowsTheNavigatorsTopPageAndItsSnackBar)
{
    ASSERT_TRUE(root);
    // The same object is expected on both sides: the stack shows the item the navigator's route
    // owns or refers to, not a second copy.
    EXPECT_EQ(shown(), topItem()) << "the home page";
    EXPECT_EQ(navigator->dialogHost(), root.get());

    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    EXPECT_EQ(shown(), topItem());
    EXPECT_EQ(depth(), 2);
    auto login = navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"), AppNavigator::removeAll());
    EXPECT_EQ(shown(), topItem());
    // The stack held the home page and /settings, two deep. removeAll() drops both, so /login
    // stands alone at depth one.
    EXPECT_EQ(depth(), 1);
    auto home = navigator->pushNamed(QStringLiteral("/home"));
    navigator->pop();
    EXPECT_EQ(shown(), topItem());
    // /home was pushed over /login and popped again, which uncovers the login page.
    EXPECT_EQ(shown()->objectName(), QStringLiteral("LoginScreen"));

    auto *snackBar = root->findChild<QQuickItem *>(QStringLiteral("snackBar"));
    ASSERT_NE(snackBar, nullptr);
    EXPECT_FALSE(snackBar->isVisible());
    navigator->showSnackBar(QStringLiteral("Session expired. Please log in again."));
    EXPECT_TRUE(snackBar->isVisible());
    EXPECT_EQ(root->findChild<QQuickItem *>(QStringLiteral("snackBarText"))->property("text").toString(),
              QStringLiteral("Session expired. Please log in again."));
}

// Information on the inverse surface, errors in the error colours, and the
// text on either readable whichever of the four themes is on.
TEST_F(MainWindow, SnackBarReadsInEveryTheme)
{
    ASSERT_TRUE(root);
    // Asks the test's own engine for its singleton, so this is the very Theme object the snack
    // bar's bindings read.
    auto *theme = engine.singletonInstance<Theme *>(qmlTypeId("NolderParvex.Ui", 1, 0, "Theme"));
    ASSERT_NE(theme, nullptr);
    ManualSystemAppearance appearance;
    theme->setSystemAppearance(&appearance);
    auto *snackBar = root->findChild<QQuickItem *>(QStringLiteral("snackBar"));
    auto *snackText = root->findChild<QQuickItem *>(QStringLiteral("snackBarText"));
    ASSERT_NE(snackBar, nullptr);
    ASSERT_NE(snackText, nullptr);

    for (const ThemeVariant &variant : kFourThemes) {
        // Four themes with two kinds each give eight combinations, all shown by the same snack
        // bar, so its colours must also update after it was first displayed.
        appearance.set(variant.dark, variant.highContrast);
        for (const bool error : {false, true}) {
            SCOPED_TRACE(std::string(variant.name) + (error ? " error" : " information"));
            navigator->showSnackBar(QStringLiteral("Legal agreements accepted successfully."),
                                    error ? AppNavigator::SnackBarKind::Error
                                          : AppNavigator::SnackBarKind::Info);
            ASSERT_TRUE(snackBar->isVisible());
            const QColor background = snackBar->property("color").value<QColor>();
            const QColor text = snackText->property("color").value<QColor>();
            EXPECT_EQ(background, error ? theme->error() : theme->inverseSurface());
            EXPECT_EQ(text, error ? theme->onError() : theme->inverseOnSurface());
            // Matching the theme's colour pair is not enough; the pair itself must reach the
            // minimum contrast.
            EXPECT_GE(contrastRatio(text, background), kMinimumTextContrast);
            // Set apart from the page behind it.
            EXPECT_NE(background, theme->scaffoldBackground());
        }
    }
    // The theme belongs to the engine and outlives the local appearance object, so it must stop
    // referring to it.
    theme->setSystemAppearance(nullptr);
}

} // namespace
} // namespace np::test
