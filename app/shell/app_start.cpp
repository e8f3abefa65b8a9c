#include "app/shell/app_start.h"

#include "app/net/app_config.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QQmlComponent>
#include <QQuickItem>

namespace np {

int startApplication(const AppEntryArgs &args)
{
    if (args.engine == nullptr || args.window == nullptr)
        return 1;
    AppConfig::setDataDir(args.dataDir);
    args.engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(args.engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (root == nullptr)
        return 2;
    root->setParentItem(args.window->contentItem());
    root->setParent(args.window);
    return 0;
}

} // namespace np
