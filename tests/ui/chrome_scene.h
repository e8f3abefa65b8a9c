#pragma once

#include "tests/support/accessible_actions.h"

#include <QByteArray>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <memory>

namespace np::test {

// One QML scene built from inline source that imports the shared UI module;
// objects are found by objectName anywhere below the root, including inside
// popups and a window's content.
class ChromeScene {
public:
    // `drawerContent`: what the scene's navigation drawers list (see
    // setQmlAppDrawerContent); none leaves them empty.
    explicit ChromeScene(const QByteArray &body, const QUrl &drawerContent = {});
    ~ChromeScene();

    QObject *root() const { return m_root.get(); }
    QString errors() const { return m_errors; }
    // Waits until a window root is on screen, so layouts have run.
    bool showWindow();

    QObject *find(const QString &objectName, QObject *within = nullptr) const;

private:
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    QString m_errors;
};

} // namespace np::test
