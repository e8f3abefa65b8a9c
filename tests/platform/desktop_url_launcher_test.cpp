#include "platform/desktop_url_launcher.h"

#include <QDesktopServices>
#include <QObject>

#include <gtest/gtest.h>

namespace np {
namespace {

// Takes the place of the browser: QDesktopServices hands it every address of
// the schemes it is registered for.
class Browser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

struct LaunchCase {
    const char *url;
    bool opens;
};

void PrintTo(const LaunchCase &c, std::ostream *out)
{
    *out << c.url << (c.opens ? " opens" : " is refused");
}

class PlatformUrlLaunch : public ::testing::TestWithParam<LaunchCase> {
protected:
    void SetUp() override
    {
        for (const char *scheme :
             {"https", "http", "mailto", "file", "javascript", "nolderparvex", "ftp", "smb"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_browser, "open");
    }
    void TearDown() override
    {
        for (const char *scheme :
             {"https", "http", "mailto", "file", "javascript", "nolderparvex", "ftp", "smb"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    Browser m_browser;
};

TEST_P(PlatformUrlLaunch, OpensOnlySafeAddresses)
{
    const auto &c = GetParam();
    const QUrl url(QString::fromUtf8(c.url));
    DesktopUrlLauncher launcher;
    EXPECT_EQ(launcher.openExternal(url), c.opens);
    EXPECT_EQ(m_browser.opened, c.opens ? QList<QUrl>{url} : QList<QUrl>{});
}

TEST_P(PlatformUrlLaunch, CanOpenAnswersLikeOpeningWithoutOpening)
{
    const auto &c = GetParam();
    const QUrl url(QString::fromUtf8(c.url));
    DesktopUrlLauncher launcher;
    EXPECT_EQ(launcher.canOpen(url), c.opens);
    EXPECT_TRUE(m_browser.opened.isEmpty());
}

TEST_P(PlatformUrlLaunch, BothLaunchModesKeepTheSameAllowList)
{
    const auto &c = GetParam();
    const QUrl url(QString::fromUtf8(c.url));
    DesktopUrlLauncher launcher;
    EXPECT_EQ(launcher.open(url, UrlLauncher::LaunchMode::ExternalApplication), c.opens);
    EXPECT_EQ(launcher.open(url, UrlLauncher::LaunchMode::PlatformDefault), c.opens);
    EXPECT_EQ(m_browser.opened, (c.opens ? QList<QUrl>{url, url} : QList<QUrl>{}));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PlatformUrlLaunch,
    ::testing::Values(
        LaunchCase{"https://auth.example.com/oauth2/authorize?client_id=a&state=b", true},
        LaunchCase{"HTTPS://Auth.Example.com/logout", true},
        LaunchCase{"http://127.0.0.1:8443/callback", true}, LaunchCase{"http://127.5.6.7/x", true},
        LaunchCase{"http://localhost:3000/", true}, LaunchCase{"http://[::1]:8080/", true},
        LaunchCase{"mailto:support@example.com?subject=Help", true},
        LaunchCase{"mailto:?subject=Link&body=https%3A%2F%2Fshare.example.com%2Fs%2F1", true},
        LaunchCase{"mailto:?", false}, LaunchCase{"http://auth.example.com/login", false},
        LaunchCase{"http://127.0.0.1.example.com/", false},
        LaunchCase{"http://localhost.example.com/", false}, LaunchCase{"http://10.0.0.1/", false},
        LaunchCase{"https://user:secret@auth.example.com/", false}, LaunchCase{"https:///no-host", false},
        LaunchCase{"file:///etc/passwd", false}, LaunchCase{"javascript:alert(1)", false},
        LaunchCase{"nolderparvex://auth-success?code=x", false}, LaunchCase{"ftp://example.com/file", false},
        LaunchCase{"smb://server/share", false}, LaunchCase{"mailto:", false},
        LaunchCase{"/relative/path", false}, LaunchCase{"", false}));

} // namespace
} // namespace np

#include "desktop_url_launcher_test.moc"
