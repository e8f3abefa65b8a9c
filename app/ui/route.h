#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

namespace np {

// One entry of the navigator's stack: a page, or a dialog shown over the
// pages. The navigator owns routes; observers only see them during a call.
class Route {
public:
    enum class Kind { Page, Dialog };

    Route(Kind kind, QString name, QVariant arguments, QString typeName, QObject *item);

    Kind kind() const { return m_kind; }
    bool isDialog() const { return m_kind == Kind::Dialog; }
    // The route's settings name; empty for the home page and unnamed dialogs.
    const QString &name() const { return m_name; }
    const QVariant &arguments() const { return m_arguments; }
    // The component the route shows (e.g. the page's component name).
    const QString &typeName() const { return m_typeName; }
    // The name, or the type name when the route has none.
    QString displayName() const;
    // The page's outermost item, or the dialog (a Popup); null once disposed.
    QObject *item() const { return m_item; }

private:
    Kind m_kind;
    QString m_name;
    QVariant m_arguments;
    QString m_typeName;
    QPointer<QObject> m_item;
};

} // namespace np
