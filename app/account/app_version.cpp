/*
 * Compares and composes version texts by plain splitting, without checking their form. A
 * comparison walks the dotted numbers and turns to the build number only when those tie; nothing
 * is kept between calls.
 */
#include "app/account/app_version.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace np {

namespace {

// The whole text must be a number that fits 64 bits: "3-rc" counts as 0, not 3.
qint64 numberOrZero(QStringView text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

QList<qint64> versionParts(const QString &version)
{
    const QString core = version.section(QLatin1Char('+'), 0, 0);
    QList<qint64> parts;
    for (const QString &part : core.split(QLatin1Char('.')))
        parts.append(numberOrZero(part));
    return parts;
}

qint64 buildNumberOf(const QString &version)
{
    const qsizetype plus = version.indexOf(QLatin1Char('+'));
    if (plus < 0)
        return 0;
    // Takes only the text between the first and a second "+": "1.2+4+9" gives 4.
    return numberOrZero(version.section(QLatin1Char('+'), 1, 1));
}

int order(qint64 left, qint64 right)
{
    return left < right ? -1 : (left > right ? 1 : 0);
}

} // namespace

int compareAppVersions(const QString &left, const QString &right)
{
    const QList<qint64> leftParts = versionParts(left);
    const QList<qint64> rightParts = versionParts(right);
    const qsizetype length = std::max(leftParts.size(), rightParts.size());
    for (qsizetype i = 0; i < length; ++i) {
        // The shorter list is padded with zeros, so "1.2" ties with "1.2.0", while "1.10" beats
        // "1.9" because 10 > 9.
        const qint64 a = i < leftParts.size() ? leftParts[i] : 0;
        const qint64 b = i < rightParts.size() ? rightParts[i] : 0;
        if (a != b)
            return order(a, b);
    }
    return order(buildNumberOf(left), buildNumberOf(right));
}

QString formatAppVersionFromPackageInfo(const QString &buildNumber, const QString &version)
{
    const QString build = buildNumber.trimmed();
    const QString trimmedVersion = version.trimmed();
    if (trimmedVersion.contains(QLatin1Char('+')) || build.isEmpty())
        return trimmedVersion;
    return trimmedVersion + QLatin1Char('+') + build;
}

} // namespace np
