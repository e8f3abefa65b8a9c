/*
 * Loads the real EHR push section into a window and checks its rows, buttons and signals.
 * Destinations come from the EHR contract through the settled provider, while each test supplies
 * its own deliveries and loading flag; open() turns both into QML properties. Items are then found
 * by object name, with the destination id as suffix, and buttons are driven by invoking their
 * signals.
 */
#include "ehr_fixture.h"

#include "app/ehr/ehr_push_rows.h"
#include "app/ehr/ehr_push_status_section_model.h"
#include "app/ui/theme.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/offscreen_item.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Statically linked QML plugins have to be imported explicitly or the linker may drop them, and
// the macro has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_EhrPlugin)

namespace np::test {
namespace {

// The section as a note screen places it, fed from the EHR contract.
class EhrPushSection : public EhrTest {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        EhrTest::SetUp();
        // The base setup may skip the test; that ends only its own SetUp, so it's checked again
        // before the window and sign-in are touched.
        if (IsSkipped())
            return;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        theme->applyMaterialStyle(&window, &engine);
        window.resize(520, 420);
        window.show();
        signIn();
    }
    void TearDown() override
    {
        // TearDown runs after a skipped setup too, hence the checks here. The section is deleted,
        // and its aftermath settled, while the session underneath still exists. `section` is a
        // QPointer, so deleting it is harmless if no test opened one.
        if (signedOutAppIsSetUp()) {
            delete section.data();
            settle();
        }
        EhrTest::TearDown();
        // `appearance` is a member and dies with the fixture, so the theme must let go of its
        // pointer first.
        if (theme)
            theme->setSystemAppearance(nullptr);
    }

    void open(const QList<EhrPushDelivery> &deliveries, bool loading = false)
    {
        // Settled before the load, so the rows have their destinations from the first frame.
        const EhrIntegrationState state = settled(ehrIntegrationProvider);
        section = loadIntoWindow(
            engine, window, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ehr/EhrPushStatusSection.qml")),
            {{QStringLiteral("destinations"), ehrDestinationsForQml(state.destinations)},
             {QStringLiteral("deliveries"), ehrDeliveriesForQml(deliveries)},
             {QStringLiteral("loading"), loading}},
            false);
        settle();
    }

    QQuickItem *find(const QString &name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(section, name));
    }
    bool shown(const QString &name) const
    {
        // isVisible() also takes the parents into account, so an item inside a hidden one counts
        // as not shown, as does one that doesn't exist.
        const QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    QString text(const QString &name) const
    {
        const QQuickItem *item = find(name);
        // The marker keeps an absent item apart from one whose text is empty.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    EhrPushDelivery failedTo(const char *destinationId)
    {
        EhrPushDelivery delivery;
        delivery.destinationId = QString::fromLatin1(destinationId);
        delivery.status = QStringLiteral("failed");
        return delivery;
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
    QPointer<QQuickItem> section;
};

TEST_F(EhrPushSection, PushNowOnlyWhereTheDestinationAcceptsAPush)
{
    open({});
    for (const char *id : {"dest-epic", "dest-cerner", "dest-legacy"})
        EXPECT_TRUE(shown(QStringLiteral("ehrPushRow_") + QLatin1String(id)))
            << id << ": every destination is listed";
    EXPECT_EQ(text(QStringLiteral("ehrPushRowSubtitle_dest-cerner")), QStringLiteral("Not sent yet."));
    EXPECT_TRUE(shown(QStringLiteral("ehrPushRowAction_dest-epic")));
    EXPECT_EQ(text(QStringLiteral("ehrPushRowAction_dest-epic")), QStringLiteral("Push Now"));
    EXPECT_FALSE(shown(QStringLiteral("ehrPushRowAction_dest-cerner"))) << "agreement not executed";
    EXPECT_FALSE(shown(QStringLiteral("ehrPushRowAction_dest-legacy"))) << "inactive";

    // pushRequested is declared in QML and has no C++ member to point at, so the spy takes the
    // string form.
    QSignalSpy pushes(section.data(), SIGNAL(pushRequested(QString)));
    QMetaObject::invokeMethod(find(QStringLiteral("ehrPushRowAction_dest-epic")), "clicked");
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes[0][0].toString(), QStringLiteral("dest-epic"));
    // A row without an offer never asks, even when its hidden button is pressed.
    QMetaObject::invokeMethod(find(QStringLiteral("ehrPushRowAction_dest-cerner")), "clicked");
    EXPECT_EQ(pushes.size(), 1);
}

TEST_F(EhrPushSection, RetryOnlyWhereTheDestinationAcceptsAPush)
{
    open({failedTo("dest-epic"), failedTo("dest-cerner"), failedTo("dest-legacy")});
    EXPECT_EQ(text(QStringLiteral("ehrPushRowSubtitle_dest-epic")),
              QStringLiteral("Delivery failed. Retry available."));
    // A failed delivery turns the offer from "Push Now" into "Retry", but only where a push is
    // accepted: the other two destinations have failed as well and still show no button.
    EXPECT_EQ(text(QStringLiteral("ehrPushRowAction_dest-epic")), QStringLiteral("Retry"));
    EXPECT_TRUE(shown(QStringLiteral("ehrPushRowAction_dest-epic")));
    EXPECT_FALSE(shown(QStringLiteral("ehrPushRowAction_dest-cerner")));
    EXPECT_FALSE(shown(QStringLiteral("ehrPushRowAction_dest-legacy")));
}

TEST_F(EhrPushSection, RefreshWaitsWhileTheDeliveriesLoad)
{
    open({}, true);
    QQuickItem *refresh = find(QStringLiteral("ehrPushRefresh"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("ehrPushLoading")));

    // Changes the property on the loaded section, so this also checks that the bindings follow
    // when loading ends.
    section->setProperty("loading", false);
    settle();
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("ehrPushLoading")));
    QSignalSpy refreshes(section.data(), SIGNAL(refreshRequested()));
    QMetaObject::invokeMethod(refresh, "activated");
    EXPECT_EQ(refreshes.size(), 1);
}

TEST_F(EhrPushSection, RowTextsAreReadableInEveryTheme)
{
    EhrPushDelivery delivered;
    delivered.destinationId = QStringLiteral("dest-cerner");
    delivered.status = QStringLiteral("delivered");
    // One row for each kind of subtitle: failed for dest-epic, delivered for dest-cerner, and no
    // delivery at all for dest-legacy.
    open({failedTo("dest-epic"), delivered});
    keepInFourThemes(appearance, QStringLiteral("ehr-push-section"), [&] {
        // Lets the theme change reach the items before their colours are read and the window is
        // grabbed.
        settle();
        for (const char *id : {"dest-epic", "dest-cerner", "dest-legacy"}) {
            for (const QString &part :
                 {QStringLiteral("ehrPushRowName_"), QStringLiteral("ehrPushRowSubtitle_")}) {
                const QQuickItem *label = find(part + QLatin1String(id));
                EXPECT_GE(contrastRatio(label->property("color").value<QColor>(), theme->cardColor()),
                          kMinimumTextContrast)
                    << id;
            }
        }
        return window.grabWindow();
    });
}

} // namespace
} // namespace np::test
