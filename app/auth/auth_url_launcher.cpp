#include "app/auth/auth_url_launcher.h"

#include "foundation/debug_print.h"
#include "platform/platform_services.h"
#include "platform/url_launcher.h"

#include <QStringList>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

namespace np {
namespace {

using LaunchMode = UrlLauncher::LaunchMode;

QString modeName(LaunchMode mode)
{
    switch (mode) {
    case LaunchMode::ExternalApplication:
        return QStringLiteral("LaunchMode.externalApplication");
    case LaunchMode::PlatformDefault:
        return QStringLiteral("LaunchMode.platformDefault");
    }
    return QStringLiteral("LaunchMode.unknown");
}

// A launcher's error may quote the address it was given. Sign-in addresses
// carry the state and the code challenge, so the address and every query
// value are taken out of the text before it reaches a log line.
QString redactedErrorText(const QString &text, const QUrl &uri)
{
    // The address is first swapped for a marker, so that taking the values
    // out cannot cut into the safe form put back in its place.
    const QChar marker(0xE000);
    QString redacted = text;
    redacted.remove(marker);
    for (const QString &form : {uri.toString(QUrl::FullyEncoded), uri.toString(QUrl::PrettyDecoded)}) {
        if (!form.isEmpty())
            redacted.replace(form, marker);
    }
    // Longest first, so that a value containing a shorter one goes whole.
    const QUrlQuery query(uri);
    QStringList values;
    for (const auto encoding : {QUrl::FullyDecoded, QUrl::PrettyDecoded, QUrl::FullyEncoded}) {
        for (const auto &item : query.queryItems(encoding)) {
            if (!item.second.isEmpty() && !values.contains(item.second))
                values.append(item.second);
        }
    }
    std::sort(values.begin(), values.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &value : values)
        redacted.replace(value, QStringLiteral("<redacted>"));
    redacted.replace(marker, AuthUrlLauncher::safeUriForLogs(uri));
    // One error, one line: a line break in the text could fake another entry.
    redacted.replace(QLatin1Char('\r'), QLatin1Char(' '));
    redacted.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return redacted;
}

} // namespace

AuthUrlLauncher::AuthUrlLauncher(UrlLauncher *launcher)
    : m_launcher(launcher)
{
}

bool AuthUrlLauncher::launchWithFallback(const QUrl &uri) const
{
    UrlLauncher *launcher = m_launcher;
    const QString safe = safeUriForLogs(uri);
    const bool canLaunch = launcher != nullptr && launcher->canOpen(uri);
    debugPrint(QStringLiteral("🔗 Can launch auth URL (") + safe + QStringLiteral("): ")
               + (canLaunch ? QStringLiteral("true") : QStringLiteral("false")));
    if (!canLaunch)
        return false;

    for (const LaunchMode mode : {LaunchMode::ExternalApplication, LaunchMode::PlatformDefault}) {
        const QString name = modeName(mode);
        debugPrint(QStringLiteral("🔗 Attempting launch in mode ") + name);
        try {
            if (launcher->open(uri, mode)) {
                debugPrint(QStringLiteral("✅ Launch succeeded using mode ") + name);
                return true;
            }
            debugPrint(QStringLiteral("⚠️ Launch failed for mode ") + name);
        } catch (const std::exception &error) {
            debugPrint(QStringLiteral("⚠️ Launch threw for mode ") + name + QStringLiteral(": ")
                       + redactedErrorText(QString::fromUtf8(error.what()), uri));
        } catch (...) {
            debugPrint(QStringLiteral("⚠️ Launch threw for mode ") + name
                       + QStringLiteral(": unknown error"));
        }
    }
    return false;
}

QString AuthUrlLauncher::safeUriForLogs(const QUrl &uri)
{
    // Encoded forms only: a decoded path or name could carry a line break
    // into the log.
    QString safe =
        uri.scheme() + QStringLiteral("://") + uri.host(QUrl::FullyEncoded) + uri.path(QUrl::FullyEncoded);
    const QUrlQuery query(uri);
    QStringList keys;
    for (const auto &item : query.queryItems(QUrl::FullyEncoded)) {
        if (!keys.contains(item.first))
            keys.append(item.first);
    }
    if (!keys.isEmpty()) {
        keys.sort(Qt::CaseSensitive);
        safe += QStringLiteral("?keys=") + keys.join(QLatin1Char(','));
    }
    return safe;
}

} // namespace np
