#pragma once

#include "app/ui/route.h"
#include "app/ui/route_definition.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

class QQmlComponent;
class QQmlEngine;

namespace np {

class NavigatorObserver;
class Timer;

namespace detail {
struct RouteResultSlot;
}

// The application's one navigator: a stack of routes (pages, and dialogs
// shown over them) built from the named route table. The root window shows
// the pages; code anywhere reaches it through appNavigatorKey().
//
// Every push returns a task that completes with the result the route was
// popped with, or an empty QVariant when it was removed or replaced. Nobody
// has to await it. Pushing a name outside the table throws
// UnknownRouteException at once; a page that cannot be built is reported to
// the toolkit error hook, leaves the stack as it was, and fails the task.
class AppNavigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's navigator is made at start-up")
    Q_PROPERTY(QVariantList pages READ pagesForView NOTIFY routesChanged)
    Q_PROPERTY(QString currentRouteName READ currentRouteName NOTIFY routesChanged)
    Q_PROPERTY(bool canPop READ canPop NOTIFY routesChanged)
    Q_PROPERTY(QQuickItem *dialogHost READ dialogHost WRITE setDialogHost NOTIFY dialogHostChanged)
    Q_PROPERTY(bool viewBusy READ viewBusy WRITE setViewBusy NOTIFY viewBusyChanged)
    Q_PROPERTY(QString snackBarText READ snackBarText NOTIFY snackBarChanged)
    Q_PROPERTY(bool snackBarIsError READ snackBarIsError NOTIFY snackBarChanged)
    Q_PROPERTY(bool snackBarIsSuccess READ snackBarIsSuccess NOTIFY snackBarChanged)
    Q_PROPERTY(QString snackBarActionLabel READ snackBarActionLabel NOTIFY snackBarChanged)

public:
    using RoutePredicate = std::function<bool(const Route &)>;
    // Makes a page that another module's screen shows inside itself, from
    // the properties that screen hands over.
    using PageBuilder = std::function<QQuickItem *(const QVariantMap &properties)>;

    AppNavigator(QQmlEngine *engine, std::vector<RouteDefinition> routes, QObject *parent = nullptr);

    // The engine the pages are built in: dialogs of the desktop are made there too.
    QQmlEngine *engine() const { return m_engine; }
    ~AppNavigator() override;

    const std::vector<RouteDefinition> &routeTable() const { return m_routes; }

    // What routes are wrapped in: the persona guard of routes that have one,
    // the clinical work scope of routes that count as open clinical work.
    // Each is a QML component with a `content` property taking the page.
    struct RouteWrappers {
        QUrl personaGuard;
        QUrl workScope;
    };
    void setRouteWrappers(RouteWrappers wrappers) { m_wrappers = std::move(wrappers); }

    // Puts a page with no name at the bottom of the stack, below every route.
    // Throws PageBuildException when the page cannot be created.
    void setHome(const QUrl &page, const QString &typeName, const QVariantMap &properties = {});

    void addObserver(std::shared_ptr<NavigatorObserver> observer);

    // Builds a named route's page as a push would (guard and work scope
    // included) without putting it on the stack, for a page shown inside
    // another; the caller owns the item. Throws what a push reports:
    // UnknownRouteException, RouteArgumentException or PageBuildException.
    QQuickItem *buildPage(const QString &name, const QVariant &arguments = {});

    // Pages known by name, so that a screen can place another module's page
    // without linking that module. A later builder of the same name replaces
    // the earlier one.
    void registerPageBuilder(const QString &name, PageBuilder builder);
    // A builder that creates the QML page at `page` with the properties.
    void registerPage(const QString &name, const QUrl &page);
    // The caller owns the item and parents it; given `parent`, the page is
    // placed in it and owned by it, and a script may destroy() it earlier.
    // An unknown name or a build that fails is reported as a failed page
    // build and gives null.
    Q_INVOKABLE QQuickItem *buildNamedPage(const QString &name, const QVariantMap &properties = {},
                                           QQuickItem *parent = nullptr);

    QCoro::Task<QVariant> pushNamed(const QString &name, const QVariant &arguments = {});
    // Replaces the top route; the replaced route's task completes with `result`.
    QCoro::Task<QVariant> pushReplacementNamed(const QString &name, const QVariant &arguments = {},
                                               const QVariant &result = {});
    // Pushes, then removes the routes below the new one down to the first
    // that `keep` accepts.
    QCoro::Task<QVariant> pushNamedAndRemoveUntil(const QString &name, const RoutePredicate &keep,
                                                  const QVariant &arguments = {});
    // Pushes a page outside the route table: a step of a flow that hands
    // its result back to the code that pushed it. The route has no name
    // unless one is given. A page that cannot be built fails as for pushNamed.
    QCoro::Task<QVariant> push(const QUrl &page, const QVariantMap &properties = {},
                               const QString &routeName = {});
    // For pushNamedAndRemoveUntil: keeps nothing, so the new route is alone.
    static RoutePredicate removeAll();
    // Accepts the route with this name (the home page has the empty name).
    static RoutePredicate withName(const QString &name);

    // Pops the top route (a page or a dialog) with a result. The last route
    // is never popped: answers false and does nothing.
    Q_INVOKABLE bool pop(const QVariant &result = {});
    // Pops until `predicate` accepts the top route or one route is left.
    void popUntil(const RoutePredicate &predicate);
    // Removes a route from anywhere in the stack without popping it. The last
    // route is never removed.
    bool removeRoute(const Route &route);

    bool canPop() const;
    // The top route's name; empty for the home page or an unnamed dialog.
    QString currentRouteName() const;
    const Route *currentRoute() const;
    std::vector<const Route *> routes() const; // bottom first
    QList<QQuickItem *> pageItems() const;     // bottom first, without dialogs
    QVariantList pagesForView() const;         // the same, for QML

    // Opens a dialog (a QML Popup) over the pages as a route of its own. The
    // task completes with what it was popped with, or, when the dialog closed
    // itself, with its `result` property.
    QCoro::Task<QVariant> showDialog(QQmlComponent *component, const QVariantMap &properties = {},
                                     const QString &routeName = {});
    QCoro::Task<QVariant> showDialog(const QUrl &component, const QVariantMap &properties = {},
                                     const QString &routeName = {});

    // Shows a short message at the bottom of the window for a few seconds; a
    // new message replaces the one shown.
    enum class SnackBarKind { Info, Error, Success };
    // Error snack bars are drawn in the error colour, success in green.
    void showSnackBar(const QString &text, SnackBarKind kind = SnackBarKind::Info);
    // A message with one action ("Retry"). It stays until the action is
    // taken, another message replaces it or `context` is destroyed: a
    // keyboard or screen reader user needs the time to reach the action,
    // and it must not outlive whoever runs it.
    struct SnackBarAction {
        QString label;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    void showSnackBar(const QString &text, SnackBarKind kind, SnackBarAction action);
    Q_INVOKABLE void hideSnackBar();
    // Hides the message and runs its action, if it has one.
    Q_INVOKABLE void triggerSnackBarAction();
    QString snackBarActionLabel() const { return m_snackBarAction.label; }
    QString snackBarText() const { return m_snackBarText; }
    bool snackBarIsError() const { return m_snackBarKind == SnackBarKind::Error; }
    bool snackBarIsSuccess() const { return m_snackBarKind == SnackBarKind::Success; }

    QQuickItem *dialogHost() const { return m_dialogHost; }
    void setDialogHost(QQuickItem *host);

    // Set by the view while it animates; pages it may still show are kept
    // until it is done.
    bool viewBusy() const { return m_viewBusy; }
    void setViewBusy(bool busy);

signals:
    void routesChanged();
    void dialogHostChanged();
    void viewBusyChanged();
    void snackBarChanged();

private slots:
    void dialogClosedByItself();

private:
    struct Entry {
        std::shared_ptr<Route> route;
        std::shared_ptr<detail::RouteResultSlot> result;
    };

    const RouteDefinition &definitionFor(const QString &name) const;
    Entry buildRoute(const RouteDefinition &definition, const QVariant &arguments);
    QCoro::Task<QVariant> pushEntry(Entry entry);
    QQuickItem *createItem(const QUrl &url, const QVariantMap &properties);
    QQuickItem *wrap(const QUrl &wrapper, QQuickItem *content, QVariantMap properties);
    QCoro::Task<QVariant> failBuild(const QString &what, std::exception_ptr error);
    QCoro::Task<QVariant> openDialog(QQmlComponent &component, const QVariantMap &properties,
                                     const QString &routeName);

    int indexOf(const Route &route) const;
    const Route *routeAt(int index) const;
    void popAt(int index, const QVariant &result);
    void finish(const Entry &entry, const QVariant &result);
    void dispose(const Route &route);
    // Once a closed route's item is gone (and whatever else went in the
    // same turn), hands the heap pages it freed back to the system.
    void releaseAfter(QObject &item);
    void releaseClosedPageMemory();
    void notify(const std::function<void(NavigatorObserver &)> &call);

    QQmlEngine *m_engine;
    std::vector<RouteDefinition> m_routes;
    QHash<QString, PageBuilder> m_pageBuilders;
    RouteWrappers m_wrappers;
    std::vector<Entry> m_stack;
    std::vector<std::shared_ptr<NavigatorObserver>> m_observers;
    QPointer<QQuickItem> m_dialogHost;
    bool m_viewBusy = false;
    std::vector<QPointer<QObject>> m_retired;
    bool m_releaseScheduled = false;
    QString m_snackBarText;
    SnackBarKind m_snackBarKind = SnackBarKind::Info;
    SnackBarAction m_snackBarAction;
    QMetaObject::Connection m_snackBarContextGone;
    std::unique_ptr<Timer> m_snackBarTimer;
};

// The application's navigator for QML code that is not handed one:
// AppNavigatorKey.current(), null while there is none.
class AppNavigatorKey : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE np::AppNavigator *current() const;
};

// The navigator of the application, or null while there is none.
AppNavigator *appNavigatorKey();
// Makes `navigator` the application's navigator (null clears it). A
// navigator clears it itself when it is destroyed.
void setAppNavigatorKey(AppNavigator *navigator);

} // namespace np
