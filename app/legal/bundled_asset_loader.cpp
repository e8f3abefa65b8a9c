#include "app/legal/bundled_asset_loader.h"

#include "app/net/app_config.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <stdexcept>

namespace np {

namespace {

// The carried documents' texts as read, keyed by the resolved file path,
// so a different data folder never answers with another folder's text.
QHash<QString, QString> g_textCache;

[[noreturn]] void fail(const QString &assetPath)
{
    throw std::runtime_error(("Unable to load asset: " + assetPath).toStdString());
}

// The file of an asset path, only when it lies inside the data folder: a
// manifest entry must not be able to point the reader anywhere else.
QString resolve(const QString &assetPath)
{
    if (assetPath.isEmpty() || QDir::isAbsolutePath(assetPath) || assetPath.contains(QLatin1Char('\\')))
        fail(assetPath);
    const QString root = QDir::cleanPath(QDir(AppConfig::dataDir()).absolutePath());
    const QString file = QDir::cleanPath(root + QLatin1Char('/') + assetPath);
    if (!file.startsWith(root + QLatin1Char('/')))
        fail(assetPath);
    return file;
}

} // namespace

QString BundledAssetLoader::loadString(const QString &assetPath)
{
    const QString path = resolve(assetPath);
    if (const auto it = g_textCache.constFind(path); it != g_textCache.constEnd())
        return *it;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxTextBytes)
        fail(assetPath);
    const QByteArray bytes = file.read(maxTextBytes + 1);
    if (bytes.size() > maxTextBytes || file.error() != QFileDevice::NoError)
        fail(assetPath);
    const QString text = QString::fromUtf8(bytes);
    g_textCache.insert(path, text);
    return text;
}

void BundledAssetLoader::clearCache()
{
    g_textCache.clear();
}

} // namespace np
