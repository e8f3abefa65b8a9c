#pragma once

#include "platform/share_sheet.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace np {

class UrlLauncher;

// The desktop's share sheet for a link: the link to select or copy, and a
// mail to send it in. The link is shown and handed on, never logged.
class ShareLinkDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the share sheet's presenter")
    Q_PROPERTY(QString link READ link CONSTANT)
    Q_PROPERTY(QString subject READ subject CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool canSendMail READ canSendMail CONSTANT)

public:
    // The launcher (none: no mail) must outlive the model.
    ShareLinkDialogModel(ShareContent content, UrlLauncher *launcher, QObject *parent = nullptr);

    QString link() const { return m_content.text; }
    QString subject() const { return m_content.subject; }
    QString statusText() const { return m_statusText; }
    bool canSendMail() const { return m_launcher != nullptr; }

    // Puts the link on the clipboard.
    Q_INVOKABLE void copyLink();
    // Opens the mail program with the subject and the link as the body.
    Q_INVOKABLE void sendByEmail();

    // mailto:?subject=…&body=… with every reserved character of both
    // percent-encoded, so nothing in the link can end the body or add a field.
    static QUrl mailtoUrl(const QString &subject, const QString &body);

    // The presenter the shell installs in the platform's share sheet: the
    // dialog on the application's navigator, done when it closes.
    static PresentedShareSheet::Presenter presenter(UrlLauncher *launcher);

signals:
    void statusChanged();

private:
    void setStatus(const QString &text);

    ShareContent m_content;
    UrlLauncher *m_launcher;
    QString m_statusText;
};

} // namespace np
