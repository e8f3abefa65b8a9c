#include "navigator_fixture.h"

#include <QQmlComponent>
#include <QQuickWindow>

namespace np::test {
namespace {

class MainWindow : public NavigatorFixture {
protected:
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
    ~MainWindow() override { root.reset(); }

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
    EXPECT_EQ(shown(), topItem()) << "the home page";
    EXPECT_EQ(navigator->dialogHost(), root.get());

    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    EXPECT_EQ(shown(), topItem());
    EXPECT_EQ(depth(), 2);
    auto login = navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"), AppNavigator::removeAll());
    EXPECT_EQ(shown(), topItem());
    EXPECT_EQ(depth(), 1);
    auto home = navigator->pushNamed(QStringLiteral("/home"));
    navigator->pop();
    EXPECT_EQ(shown(), topItem());
    EXPECT_EQ(shown()->objectName(), QStringLiteral("LoginScreen"));

    auto *snackBar = root->findChild<QQuickItem *>(QStringLiteral("snackBar"));
    ASSERT_NE(snackBar, nullptr);
    EXPECT_FALSE(snackBar->isVisible());
    navigator->showSnackBar(QStringLiteral("Session expired. Please log in again."));
    EXPECT_TRUE(snackBar->isVisible());
    EXPECT_EQ(root->findChild<QQuickItem *>(QStringLiteral("snackBarText"))->property("text").toString(),
              QStringLiteral("Session expired. Please log in again."));
}

} // namespace
} // namespace np::test
