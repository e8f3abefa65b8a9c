/*
 * Backs the dialog that offers a link for copying or mailing, and builds the presenter that shows
 * it. The presenter creates a model for each share, passes it to the dialog as a property and
 * waits for the dialog to close. The two user actions report their outcome through one status
 * text, which the dialog reads by notification.
 */
#include "app/ui/share_link_dialog_model.h"

#include "app/ui/app_navigator.h"
#include "platform/platform_exception.h"
#include "platform/url_launcher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScopedPointer>
#include <QVariantMap>

#include <memory>
#include <utility>

namespace np {
namespace {

const QUrl kDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/ShareLinkDialog.qml"));
const QString kDialogRoute = QStringLiteral("shareLinkDialog");
const QString kModelProperty = QStringLiteral("model");
const QString kNoWindow = QStringLiteral("No window to share from");

// Non-ASCII text is encoded as UTF-8 bytes, so the result is plain ASCII and fromLatin1 loses
// nothing. For example, "a&b" becomes "a%26b".
QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

ShareLinkDialogModel::ShareLinkDialogModel(ShareContent content, UrlLauncher *launcher, QObject *parent)
    : QObject(parent)
    , m_content(std::move(content))
    , m_launcher(launcher)
{
}

void ShareLinkDialogModel::copyLink()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        setStatus(tr("The link could not be copied."));
        return;
    }
    clipboard->setText(m_content.text);
    setStatus(tr("Link copied"));
}

void ShareLinkDialogModel::sendByEmail()
{
    // A missing launcher and a failed open give the same message, which points to copying as the
    // way out.
    if (m_launcher == nullptr
        || !m_launcher->open(mailtoUrl(m_content.subject, m_content.text),
                             UrlLauncher::LaunchMode::ExternalApplication)) {
        setStatus(tr("No mail program could be opened. Copy the link instead."));
        return;
    }
    setStatus(tr("Opening your mail program…"));
}

QUrl ShareLinkDialogModel::mailtoUrl(const QString &subject, const QString &body)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // Both values go into one arg() call because their escapes, such as "%20", look like place
    // markers to a second, chained call. StrictMode takes the string as already encoded.
    url.setQuery(QStringLiteral("subject=%1&body=%2").arg(encoded(subject), encoded(body)), QUrl::StrictMode);
    return url;
}

void ShareLinkDialogModel::setStatus(const QString &text)
{
    m_statusText = text;
    emit statusChanged();
}

PresentedShareSheet::Presenter ShareLinkDialogModel::presenter(UrlLauncher *launcher)
{
    // The launcher is a capture and lives in the closure, not in the coroutine frame, so it is
    // read only before the co_await. The content is a parameter and therefore belongs to the
    // frame.
    return [launcher](ShareContent content) -> QCoro::Task<void> {
        // Looked up for each share rather than when the presenter is made, so the presenter can be
        // installed before a navigator exists.
        AppNavigator *navigator = appNavigatorKey();
        if (navigator == nullptr)
            throw PlatformException(PlatformException::Kind::Unsupported, kNoWindow);
        // Owned here until the dialog has closed, and released only once the
        // dialog's own closing has run: the dialog only borrows it.
        const std::unique_ptr<ShareLinkDialogModel, QScopedPointerDeleteLater> model(
            new ShareLinkDialogModel(std::move(content), launcher));
        const QVariantMap properties{{kModelProperty, QVariant::fromValue<QObject *>(model.get())}};
        QCoro::Task<QVariant> showing = navigator->showDialog(kDialog, properties, kDialogRoute);
        co_await std::move(showing);
    };
}

} // namespace np
