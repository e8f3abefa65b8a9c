/*
 * Loads the ClinicalWorkActivityScope QML item around a bare content item and checks when it makes
 * clinical work count as open. The fixture installs an identity registry for the length of a test,
 * and the tests ask the static ClinicalWorkActivityRegistry::hasActiveWork() before and after the
 * scope is activated, deactivated or destroyed.
 */
#include "app/identity/auth_service.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>

namespace np {
namespace {

class ClinicalWorkActivityScopeTest : public ::testing::Test {
protected:
    void SetUp() override { engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    // The caller owns the returned item, which outlives the local component that built it. Both
    // properties are set as initial ones, so the scope never exists without its content. A failed
    // load returns null, which the tests assert on.
    std::unique_ptr<QQuickItem> createScope(QQuickItem *content, bool active = true)
    {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/ClinicalWorkActivityScope.qml")));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("content"), QVariant::fromValue(content)}, {QStringLiteral("active"), active}});
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem *>(object));
    }

    IdentityRegistry registry;
    // Declared after the registry, so the installation is undone while the registry it refers to
    // still exists.
    IdentityRegistry::Installation installation{registry};
    QQmlEngine engine;
};

TEST_F(ClinicalWorkActivityScopeTest, PageCountsAsOpenWorkWhileItExists)
{
    QQuickItem content;
    auto scope = createScope(&content);
    ASSERT_TRUE(scope);
    EXPECT_EQ(content.parentItem(), scope.get());
    EXPECT_TRUE(ClinicalWorkActivityRegistry::hasActiveWork());

    scope.reset();
    EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork());
}

TEST_F(ClinicalWorkActivityScopeTest, InactiveScopeHoldsNoWorkUntilActivated)
{
    QQuickItem content;
    auto scope = createScope(&content, false);
    ASSERT_TRUE(scope);
    EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork());

    scope->setProperty("active", true);
    EXPECT_TRUE(ClinicalWorkActivityRegistry::hasActiveWork());
    scope->setProperty("active", false);
    EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork());
}

} // namespace
} // namespace np
