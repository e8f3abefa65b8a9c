#include "app/diagnostics/qml_source_map.h"

#include <QDir>
#include <QStringView>

#include <array>

namespace np::QmlSourceMap {

namespace {

struct ModuleFolder {
    // Where the module's files sit in the resources, below "qrc:".
    QStringView resourceFolder;
    // Where they sit in the sources, below the source root.
    QStringView sourceFolder;
};

// Written at configure time from every QML module of the application: its
// resource prefix and URI, and the folder that declares it.
constexpr std::array moduleFolders{
#include "app/diagnostics/qml_module_folders.inc"
};

} // namespace

std::optional<QString> sourcePathOf(const QUrl &url)
{
    if (url.scheme() != u"qrc" || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // "qrc:/a/../b" must not step out of a module's folder.
    const QString path = QDir::cleanPath(url.path());
    if (path.contains(u"/../") || path.startsWith(u"../"))
        return std::nullopt;
    // A module nested in another's folder claims its own files.
    const ModuleFolder *owner = nullptr;
    for (const ModuleFolder &module : moduleFolders) {
        if (path.startsWith(module.resourceFolder) && path.size() > module.resourceFolder.size()
            && path.at(module.resourceFolder.size()) == u'/'
            && (owner == nullptr || module.resourceFolder.size() > owner->resourceFolder.size()))
            owner = &module;
    }
    if (owner == nullptr)
        return std::nullopt;
    const QStringView rest = QStringView(path).mid(owner->resourceFolder.size() + 1);
    if (rest.isEmpty())
        return std::nullopt;
    return owner->sourceFolder.toString() + u'/' + rest.toString();
}

QString traceOf(const QUrl &url, int line)
{
    const auto path = sourcePathOf(url);
    if (!path || line <= 0)
        return {};
    return *path + u':' + QString::number(line);
}

} // namespace np::QmlSourceMap
