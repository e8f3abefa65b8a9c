/*
 * Checks the services that createDefault hands out, and two parts built directly: the version
 * information and the application support directory. The first tests call createDefault with a
 * null argument and look at what the returned set holds and how its update facility behaves. The
 * directory tests work on the real file system, one under Qt's test-mode paths and one in a
 * temporary folder, so neither touches the user's own data folder.
 */
#include "platform/app_lifecycle.h"
#include "platform/app_version_info.h"
#include "platform/application_support_directory.h"
#include "platform/build_app_version_info.h"
#include "platform/platform_exception.h"
#include "platform/platform_services.h"
#include "platform/preference_store.h"
#include "platform/secure_key_value_store.h"
#include "platform/standard_application_support_directory.h"
#include "platform/update_facility.h"
#include "platform/url_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace np {
namespace {

TEST(PlatformServices, DefaultServicesAreAllPresent)
{
    const auto services = PlatformServices::createDefault(nullptr);
    EXPECT_NE(services.secureStore, nullptr);
    EXPECT_NE(services.preferences, nullptr);
    EXPECT_NE(services.urlLauncher, nullptr);
    EXPECT_NE(services.applicationSupportDirectory, nullptr);
    EXPECT_NE(services.versionInfo, nullptr);
    EXPECT_NE(services.lifecycle, nullptr);
    EXPECT_NE(services.saveFileDialog, nullptr);
    ASSERT_NE(services.updates, nullptr);
}

TEST(PlatformServices, TheLinuxUpdateFacilityIsUnavailableAndDoesNothing)
{
    const auto services = PlatformServices::createDefault(nullptr);
    UpdateFacility &updates = *services.updates;
    EXPECT_FALSE(updates.available());
    int events = 0;
    updates.addListener([&events](const UpdateFacilityEvent &) { ++events; });
    updates.setBuildVersion(QStringLiteral("0.11.0+1"));
    updates.setFeedUrl(QUrl(QStringLiteral("https://127.0.0.1:8443/updates/beta/appcast.xml")));
    updates.setScheduledCheckInterval(std::chrono::hours(6));
    EXPECT_NO_THROW(updates.checkForUpdates());
    // Runs what is queued in the event loop, so an event posted there instead of reported inside
    // checkForUpdates would be counted too.
    QCoreApplication::processEvents();
    EXPECT_EQ(events, 0) << "nothing is checked, so nothing is reported";
}

TEST(PlatformVersionInfo, ReportsTheConfiguredBuild)
{
    const BuildAppVersionInfo info;
    EXPECT_EQ(info.appName(), QStringLiteral("NolderParvex"));
    EXPECT_EQ(info.packageName(), QStringLiteral("nolderparvex"));
    EXPECT_EQ(info.version(), QStringLiteral(NP_EXPECTED_APP_VERSION));
    EXPECT_EQ(info.buildNumber(), QStringLiteral(NP_EXPECTED_BUILD_NUMBER));
    // Version and build number are told apart: of a joined form such as 0.11.0+1, version() may
    // not carry the plus.
    EXPECT_FALSE(info.version().contains(QLatin1Char('+')));
}

TEST(PlatformSupportDirectory, IsCreatedOnFirstUse)
{
    // Must come before the location is read: test mode redirects it, and without that the removal
    // below would delete the user's real data folder.
    QStandardPaths::setTestModeEnabled(true);
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir(expected).removeRecursively();

    StandardApplicationSupportDirectory directory;
    const QString path = directory.path();
    EXPECT_EQ(path, QDir(expected).absolutePath());
    EXPECT_TRUE(QFileInfo(path).isDir());
    // The second call finds the folder already there and must give the same path.
    EXPECT_EQ(directory.path(), path);
    QDir(expected).removeRecursively();
    QStandardPaths::setTestModeEnabled(false);
}

TEST(PlatformSupportDirectory, FailsWhenItCannotBeCreated)
{
    QTemporaryDir work;
    // A plain file sits where a parent folder is needed, so creation fails even for a user whom
    // permissions would not stop.
    QFile blocker(work.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    StandardApplicationSupportDirectory directory(work.filePath(QStringLiteral("blocked/support")));
    EXPECT_THROW(directory.path(), PlatformException);
}

} // namespace
} // namespace np
