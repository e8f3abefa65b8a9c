#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QQuickItem>
#include <QSet>
#include <QString>
#include <QStringList>

namespace np::test {

// What keeps a window drawing with nothing new to show: a busy indicator
// whose spinner runs, an endless animation, a repeating timer. A running
// Material spinner asks for the next frame as long as its item counts as
// visible, so one under a transparent or clipped parent costs a core share
// for nothing; the others tick whether anything is shown or not.
//
// Reads only the properties every such object has, so no private Qt header
// is needed and the check costs no real time: a virtual clock or a frame
// count over a wait would both be slower and say less.
class IdleWindow {
public:
    // Every object under `root` (both trees) that is animating now.
    static QStringList animating(QObject *root)
    {
        QStringList found;
        QSet<QObject *> seen;
        walk(root, seen, found, false);
        return found;
    }

    // Those of them whose item is hidden or wholly transparent: each is a
    // fault wherever it is.
    static QStringList animatingWhileHidden(QObject *root)
    {
        QStringList found;
        QSet<QObject *> seen;
        walk(root, seen, found, true);
        return found;
    }

private:
    static bool flag(const QObject *object, const char *name) { return object->property(name).toBool(); }

    // The item an object draws into or belongs to.
    static const QQuickItem *itemOf(const QObject *object)
    {
        for (const QObject *at = object; at != nullptr; at = at->parent()) {
            if (const auto *item = qobject_cast<const QQuickItem *>(at))
                return item;
        }
        return nullptr;
    }

    // Visible and not wholly transparent: what a person could see of it.
    static bool shown(const QQuickItem *item)
    {
        if (item == nullptr || !item->isVisible())
            return false;
        for (const QQuickItem *at = item; at != nullptr; at = at->parentItem()) {
            if (at->opacity() <= 0)
                return false;
        }
        return true;
    }

    // What is animating about `object`, empty when nothing.
    static QString animation(const QObject *object)
    {
        if (object->inherits("QQuickBusyIndicator") && flag(object, "running"))
            return QStringLiteral("running busy indicator");
        if (object->inherits("QQuickProgressBar") && flag(object, "indeterminate")
            && static_cast<const QQuickItem *>(object)->isVisible())
            return QStringLiteral("indeterminate progress bar");
        if (object->inherits("QQuickAbstractAnimation") && flag(object, "running")
            && object->property("loops").toInt() < 0)
            return QStringLiteral("endless animation");
        if (object->inherits("QQmlTimer") && flag(object, "running") && flag(object, "repeat"))
            return QStringLiteral("repeating timer");
        return {};
    }

    static QString describe(const QObject *object, const QString &what)
    {
        QString where;
        for (const QObject *at = object; at != nullptr && where.isEmpty(); at = at->parent())
            where = at->objectName();
        return what + QStringLiteral(" (") + QString::fromLatin1(object->metaObject()->className())
               + QStringLiteral(" in ") + (where.isEmpty() ? QStringLiteral("?") : where) + QLatin1Char(')');
    }

    static void walk(QObject *object, QSet<QObject *> &seen, QStringList &found, bool hiddenOnly)
    {
        if (object == nullptr || seen.contains(object))
            return;
        seen.insert(object);
        const QString what = animation(object);
        if (!what.isEmpty()) {
            const bool hidden = !shown(itemOf(object));
            if (!hiddenOnly || hidden)
                found.append(describe(object, what) + (hidden ? QStringLiteral(", hidden") : QString()));
        }
        for (QObject *child : object->children())
            walk(child, seen, found, hiddenOnly);
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            for (QQuickItem *child : item->childItems())
                walk(child, seen, found, hiddenOnly);
        }
    }
};

} // namespace np::test
