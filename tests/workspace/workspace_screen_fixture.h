#pragma once

#include "app/ui/theme.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/signature_documents.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace np::test {

// A signature drawn in ink on a transparent 600 by 200 PNG, as a clinician
// uploads one.
inline QByteArray drawnSignaturePng()
{
    return signatureDrawingPng(600, 200);
}

// A window and engine for one workspace QML component, drawn in the theme
// the test chooses.
class WorkspaceScreen {
public:
    WorkspaceScreen()
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        theme->applyMaterialStyle(&window, &engine);
        window.resize(480, 1400);
        window.show();
    }
    ~WorkspaceScreen()
    {
        close();
        theme->setSystemAppearance(nullptr);
    }

    // A page of the Workspace module unless another module ("Ambient") is named.
    QQuickItem *open(const char *file, const QVariantMap &properties, const char *module = "Workspace")
    {
        QQmlComponent component(&engine,
                                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/") + QLatin1String(module)
                                     + QLatin1Char('/') + QLatin1String(file)));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        EXPECT_NE(item, nullptr) << component.errorString().toStdString();
        if (item == nullptr)
            return nullptr;
        item->setParentItem(window.contentItem());
        item->setWidth(window.width());
        root = item;
        draw();
        return item;
    }
    void close()
    {
        delete dialog.data();
        delete root.data();
        QCoreApplication::processEvents();
    }

    QQuickItem *find(const QString &name) const
    {
        QObject *scope = dialog ? static_cast<QObject *>(dialog.data()) : root.data();
        return qobject_cast<QQuickItem *>(findNamed(scope, name));
    }
    // Shown, and every parent too: what the user can see.
    bool shown(const QString &name) const
    {
        const QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    QString text(const QString &name) const
    {
        const QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    // Layouts settle when a frame is drawn.
    QImage draw()
    {
        // The page the panels sit on in the workspace.
        window.setColor(theme->scaffoldBackground());
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }
    // Every theme in turn, kept as <prefix>-<theme>.png.
    void keepInFourThemes(const QString &prefix)
    {
        for (const ThemeVariant &variant : kFourThemes) {
            appearance.set(variant.dark, variant.highContrast);
            keepScreenshot(draw(), prefix + QLatin1Char('-') + QLatin1String(variant.name));
        }
        appearance.set(false, false);
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
    QPointer<QQuickItem> root;
    // A dialog open in the window: a popup, not an item, and where find looks while it is set.
    QPointer<QObject> dialog;
};

} // namespace np::test
