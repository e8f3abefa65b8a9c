/*
 * Checks which navigator changes count as user activity, and when the count is made. Each test
 * starts with /settings on top of the home page and cleared counters. A change only queues its
 * activity, and the count rises once drain() has run the pending events, so the table test looks
 * both before and after draining. The other tests cover a recorder that throws and a navigator
 * destroyed while an activity is still pending.
 */
#include "navigator_fixture.h"

#include "tests/support/run_task.h"

#include <QQmlComponent>
#include <QQuickWindow>

#include <functional>

namespace np::test {
namespace {

class NavigatorActivity : public NavigatorFixture {
protected:
    NavigatorActivity()
    {
        dialog.setData("import QtQuick\nimport QtQuick.Controls\nPopup {}",
                       QUrl(QStringLiteral("qrc:/test/IdleWarningDialog.qml")));
        navigator->setDialogHost(window.contentItem());
        settings = navigator->pushNamed(QStringLiteral("/settings"));
        // Draining has to come before the reset; otherwise the activity queued by this first push
        // would be counted in the test itself.
        drain();
        activities = 0;
        lines.clear();
    }

    QQuickWindow window;
    QQmlComponent dialog{&engine};
    QCoro::Task<QVariant> settings;
};

struct ActivityCase {
    const char *label;
    std::function<void(AppNavigator &, QQmlComponent &)> change;
    int activities;
    const char *line; // the debug line written, when there is one
};

TEST_F(NavigatorActivity, EachUserVisibleChangeRecordsOneActivityAfterTheNavigatorIsDone)
{
    // Order matters here: the pop case expects the home page beneath /settings, and the later
    // reset case removes that page for good, as the loop never sets a home again.
    const std::vector<ActivityCase> cases{
        {"push", [](AppNavigator &n, QQmlComponent &) { n.pushNamed(QStringLiteral("/about")); }, 1,
         "Navigator: didPush → /about (from /settings)"},
        {"pop", [](AppNavigator &n, QQmlComponent &) { n.pop(); }, 1,
         "Navigator: didPop ← /settings (to StartupAuthGate)"},
        {"replace",
         [](AppNavigator &n, QQmlComponent &) { n.pushReplacementNamed(QStringLiteral("/about")); }, 1,
         "Navigator: didReplace → /about (old /settings)"},
        {"reset to one route",
         [](AppNavigator &n, QQmlComponent &) {
             n.pushNamedAndRemoveUntil(QStringLiteral("/login"), AppNavigator::removeAll());
         },
         1, "Navigator: didPush → /login (from /settings)"},
        {"remove", [](AppNavigator &n, QQmlComponent &) { n.removeRoute(*n.routes().front()); }, 0, nullptr},
        {"idle warning shown and closed",
         [](AppNavigator &n, QQmlComponent &d) {
             // The exclusion goes by route name, not by component: the last case shows the same
             // component without this name and counts once.
             n.showDialog(&d, {}, QString::fromUtf8(kIdleWarningDialogRouteName));
             n.pop();
         },
         0, nullptr},
        {"another dialog shown", [](AppNavigator &n, QQmlComponent &d) { n.showDialog(&d); }, 1,
         "Navigator: didPush → IdleWarningDialog (from /settings)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // This push queues an activity of its own, so it is drained before the counters are
        // cleared for the case.
        navigator->pushNamedAndRemoveUntil(QStringLiteral("/settings"), AppNavigator::withName(QString()));
        drain();
        activities = 0;
        lines.clear();

        c.change(*navigator, dialog);
        EXPECT_EQ(activities, 0) << "recorded from inside the navigator's change";
        drain();
        EXPECT_EQ(activities, c.activities);
        if (c.line) {
            EXPECT_TRUE(lines.contains(QString::fromUtf8(c.line)))
                << lines.join(QLatin1Char('\n')).toStdString();
        }
        navigator->popUntil(AppNavigator::withName(QString()));
    }
}

TEST_F(NavigatorActivity, RecorderFailureIsLoggedAndNavigationGoesOn)
{
    recorderFails = true;
    auto about = navigator->pushNamed(QStringLiteral("/about"));
    drain();
    EXPECT_TRUE(lines.contains(QStringLiteral("Navigator: failed to record activity → std::runtime_error")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/about"));
    EXPECT_TRUE(navigator->pop(1));
    EXPECT_EQ(runTask(std::move(about)), QVariant(1));
}

TEST_F(NavigatorActivity, NothingIsRecordedAfterTheObserverIsGone)
{
    // Without a drain before the reset, the activity is still pending when the navigator goes, and
    // the later drain shows that it was dropped.
    navigator->pushNamed(QStringLiteral("/about"));
    navigator.reset();
    drain();
    EXPECT_EQ(activities, 0);
}

} // namespace
} // namespace np::test
