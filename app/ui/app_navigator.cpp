/*
 * Runs a stack of pages and dialogs: builds their QML items, pushes and pops them, and hands a
 * route's result to whoever awaits the push. A push builds first and touches the stack only once
 * the item exists, then emits routesChanged, tells the observers and returns a task tied to the
 * entry's RouteResultSlot. A route that is popped, removed or replaced leaves the stack first; the
 * signal and the observers follow, then finish() fills the slot and dispose() gets rid of the
 * item. Handlers may call back in, so entries are held by copy meanwhile. The snack bar is
 * separate state.
 */
#include "app/ui/app_navigator.h"

#include "app/ui/navigator_observer.h"
#include "app/ui/page_build_exception.h"
#include "app/ui/unknown_route_exception.h"
#include "foundation/error_scope.h"
#include "foundation/microtask.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <QFileInfo>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>

#include <chrono>
#include <coroutine>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace np {

namespace detail {

// Where a route's result waits for whoever awaits the push.
struct RouteResultSlot {
    // Set once by finish(), together with the value; a route that is already done lets the awaiter
    // go on without suspending.
    bool done = false;
    QVariant value;
    // Room for one coroutine only, which is enough because a push starts a single awaitResult() on
    // its slot. Null while nobody is suspended.
    std::coroutine_handle<> waiter;
};

} // namespace detail

namespace {

using namespace std::chrono_literals;

constexpr auto kSnackBarDuration = 4s;
const QUrl kPlaceholderPage(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml"));

// The navigator the shell made the application's (appNavigatorKey). Owned
// by the root window; it takes itself out of here when it goes.
AppNavigator *g_applicationNavigator = nullptr;

// Suspends a coroutine until finish() has filled the slot. The shared pointer keeps the slot alive
// after the stack entry, or the navigator itself, is gone.
struct ResultAwaiter {
    std::shared_ptr<detail::RouteResultSlot> slot;

    bool await_ready() const noexcept { return slot->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { slot->waiter = waiter; }
    QVariant await_resume() const { return slot->value; }
};

// A QCoro task starts running when it is called, so this registers itself as the slot's waiter
// before the push returns. If an observer already popped the route during didPush, done is true
// and the task completes at once with that result.
QCoro::Task<QVariant> awaitResult(std::shared_ptr<detail::RouteResultSlot> slot)
{
    ResultAwaiter awaiter{std::move(slot)};
    QVariant result = co_await awaiter;
    co_return result;
}

// The co_return is never reached, but it makes this function a coroutine: the exception is then
// stored in the task and appears when the task is awaited, instead of being thrown at the caller.
QCoro::Task<QVariant> failedTask(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return QVariant();
}

// Names a component in error messages and routes by its file: ".../Ui/PlaceholderPage.qml" gives
// "PlaceholderPage". A component without a file name, such as one with an empty URL, is called
// "Dialog".
QString componentName(const QUrl &url)
{
    const QString name = QFileInfo(url.path()).completeBaseName();
    return name.isEmpty() ? QStringLiteral("Dialog") : name;
}

QString errorsOf(const QQmlComponent &component)
{
    return component.errorString().trimmed();
}

} // namespace

AppNavigator::AppNavigator(QQmlEngine *engine, std::vector<RouteDefinition> routes, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_routes(std::move(routes))
{
}

AppNavigator::~AppNavigator()
{
    // Another navigator may have been registered since, and its registration must survive this
    // one's end.
    if (g_applicationNavigator == this)
        g_applicationNavigator = nullptr;
    // Empties the member first, so code that runs while the items are deleted finds no routes left
    // to pop.
    auto stack = std::exchange(m_stack, {});
    for (const auto &entry : stack) {
        // Waiting pushes complete with an empty result. The resumption holds only the slot, so it
        // may run after the navigator is gone.
        finish(entry, {});
        delete entry.route->item();
    }
    // Items kept back for an animation are deleted here, as no setViewBusy(false) will come for
    // them. The QPointers are null for those already destroyed, and deleting null does nothing.
    for (const auto &retired : m_retired)
        delete retired.data();
}

// Builds the item before touching the stack, so a failure throws and leaves the stack as it was.
// Routes already present stay above the new page.
void AppNavigator::setHome(const QUrl &page, const QString &typeName, const QVariantMap &properties)
{
    QQuickItem *item = createItem(page, properties);
    Entry entry{std::make_shared<Route>(Route::Kind::Page, QString(), QVariant(), typeName, item),
                std::make_shared<detail::RouteResultSlot>()};
    const bool first = m_stack.empty();
    m_stack.insert(m_stack.begin(), entry);
    emit routesChanged();
    // Observers hear of the home page only when it is the first route; slipped in below others, it
    // does not change what is on top.
    if (first)
        notify([&](NavigatorObserver &observer) { observer.didPush(*entry.route, nullptr); });
}

void AppNavigator::addObserver(std::shared_ptr<NavigatorObserver> observer)
{
    if (observer)
        m_observers.push_back(std::move(observer));
}

// Takes the route a push would use but drops the Entry, so nothing waits for a result and only the
// item lives on.
QQuickItem *AppNavigator::buildPage(const QString &name, const QVariant &arguments)
{
    const Entry entry = buildRoute(definitionFor(name), arguments);
    return qobject_cast<QQuickItem *>(entry.route->item());
}

// An empty builder is accepted here, but buildNamedPage() treats it like an unknown name.
void AppNavigator::registerPageBuilder(const QString &name, PageBuilder builder)
{
    m_pageBuilders.insert(name, std::move(builder));
}

// The builder keeps its own copy of the URL and loads the component at each use, so a broken page
// shows up when it is built, not when it is registered.
void AppNavigator::registerPage(const QString &name, const QUrl &page)
{
    registerPageBuilder(name,
                        [this, page](const QVariantMap &properties) { return createItem(page, properties); });
}

// Meant to be called from QML, where a C++ exception must not travel through the engine, so every
// failure ends in the catch below.
QQuickItem *AppNavigator::buildNamedPage(const QString &name, const QVariantMap &properties,
                                         QQuickItem *parent)
{
    try {
        const auto builder = m_pageBuilders.constFind(name);
        if (builder == m_pageBuilders.constEnd() || !*builder)
            throw PageBuildException(name, QStringLiteral("no page of this name"));
        QQuickItem *item = (*builder)(properties);
        if (item == nullptr)
            throw PageBuildException(name, QStringLiteral("the builder made nothing"));
        if (parent != nullptr) {
            // The first call places the item on screen, the second makes the parent its owner. The
            // owner also matters to the script engine, which does not collect an object that has a
            // QObject parent.
            item->setParentItem(parent);
            item->setParent(parent);
            // Its owner is the parent; a script that replaces it may destroy it.
            QQmlEngine::setObjectOwnership(item, QQmlEngine::JavaScriptOwnership);
        } else {
            // An item without a parent, returned from an invokable method, would otherwise pass to
            // the script engine and could be collected while the caller still uses it.
            QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
        }
        return item;
    } catch (...) {
        reportToolkitError(std::current_exception(), QStringLiteral("building ") + name);
        return nullptr;
    }
}

QCoro::Task<QVariant> AppNavigator::pushEntry(Entry entry)
{
    // Read before the push, as the observers are told which route was on top until now. Holding
    // the shared pointer keeps that route valid even if one of them removes it.
    const auto previous = m_stack.empty() ? nullptr : m_stack.back().route;
    m_stack.push_back(entry);
    emit routesChanged();
    notify([&](NavigatorObserver &observer) { observer.didPush(*entry.route, previous.get()); });
    return awaitResult(entry.result);
}

QCoro::Task<QVariant> AppNavigator::pushNamed(const QString &name, const QVariant &arguments)
{
    // Stands outside the try block, and this function is no coroutine, so an unknown name throws
    // straight at the caller. Failures of the build itself come back through the returned task.
    const RouteDefinition &definition = definitionFor(name);
    Entry entry;
    try {
        entry = buildRoute(definition, arguments);
    } catch (...) {
        return failBuild(QStringLiteral("route ") + name, std::current_exception());
    }
    return pushEntry(std::move(entry));
}

QCoro::Task<QVariant> AppNavigator::pushReplacementNamed(const QString &name, const QVariant &arguments,
                                                         const QVariant &result)
{
    // Nothing to replace, so it becomes a plain push and `result` goes unused.
    if (m_stack.empty())
        return pushNamed(name, arguments);
    const RouteDefinition &definition = definitionFor(name);
    Entry entry;
    try {
        entry = buildRoute(definition, arguments);
    } catch (...) {
        return failBuild(QStringLiteral("route ") + name, std::current_exception());
    }
    // Swaps the top entry in one step: the stack never becomes empty or shorter in between, and
    // routesChanged is emitted once.
    const Entry old = std::exchange(m_stack.back(), entry);
    emit routesChanged();
    notify([&](NavigatorObserver &observer) { observer.didReplace(*entry.route, *old.route); });
    // The old route's task completes with `result`, while the task returned below belongs to the
    // new route.
    finish(old, result);
    dispose(*old.route);
    return awaitResult(entry.result);
}

// With routes home, a, b and a `keep` that accepts home, the stack becomes home, new. Observers
// hear didPush(new, b), then didRemove(b, a) and didRemove(a, home).
QCoro::Task<QVariant> AppNavigator::pushNamedAndRemoveUntil(const QString &name, const RoutePredicate &keep,
                                                            const QVariant &arguments)
{
    const RouteDefinition &definition = definitionFor(name);
    Entry entry;
    try {
        entry = buildRoute(definition, arguments);
    } catch (...) {
        return failBuild(QStringLiteral("route ") + name, std::current_exception());
    }
    const auto previous = m_stack.empty() ? nullptr : m_stack.back().route;
    // Top down, as a user going back would meet them.
    std::vector<std::pair<Entry, std::shared_ptr<Route>>> removed; // with the route below each
    // An empty `keep` accepts nothing, so all the old routes go.
    while (!m_stack.empty() && !(keep && keep(*m_stack.back().route))) {
        Entry gone = m_stack.back();
        m_stack.pop_back();
        removed.emplace_back(std::move(gone), m_stack.empty() ? nullptr : m_stack.back().route);
    }
    // The new route goes on before any signal, so neither the view nor an observer sees the stack
    // cut down or empty in between.
    m_stack.push_back(entry);
    emit routesChanged();
    notify([&](NavigatorObserver &observer) { observer.didPush(*entry.route, previous.get()); });
    for (const auto &removal : removed) {
        // Named, not bound: clang 14 (the fuzz build) cannot capture a structured binding.
        const Entry &gone = removal.first;
        Route *const below = removal.second.get();
        notify([&](NavigatorObserver &observer) { observer.didRemove(*gone.route, below); });
        finish(gone, {});
        dispose(*gone.route);
    }
    return awaitResult(entry.result);
}

// Builds straight from the URL, without the argument check, guard and work scope of the route
// table. The properties also serve as the route's arguments.
QCoro::Task<QVariant> AppNavigator::push(const QUrl &page, const QVariantMap &properties,
                                         const QString &routeName)
{
    const QString typeName = componentName(page);
    Entry entry;
    try {
        QQuickItem *item = createItem(page, properties);
        entry =
            Entry{std::make_shared<Route>(Route::Kind::Page, routeName, QVariant(properties), typeName, item),
                  std::make_shared<detail::RouteResultSlot>()};
    } catch (...) {
        return failBuild(QStringLiteral("page ") + typeName, std::current_exception());
    }
    return pushEntry(std::move(entry));
}

AppNavigator::RoutePredicate AppNavigator::removeAll()
{
    return [](const Route &) { return false; };
}

AppNavigator::RoutePredicate AppNavigator::withName(const QString &name)
{
    return [name](const Route &route) { return route.name() == name; };
}

bool AppNavigator::pop(const QVariant &result)
{
    if (!canPop())
        return false;
    popAt(static_cast<int>(m_stack.size()) - 1, result);
    return true;
}

// Each step is a full pop with its own signal, observer calls and empty result. An empty predicate
// pops down to the last route.
void AppNavigator::popUntil(const RoutePredicate &predicate)
{
    while (canPop() && !(predicate && predicate(*m_stack.back().route)))
        pop();
}

bool AppNavigator::removeRoute(const Route &route)
{
    // The route is found by identity, not by name, since several routes may share a name. One that
    // has already left the stack gives -1 and false.
    const int index = indexOf(route);
    if (index < 0 || m_stack.size() < 2)
        return false;
    // This copy keeps the route alive through the calls below; the caller's reference may point at
    // the very object the stack owned.
    const Entry gone = m_stack[static_cast<std::size_t>(index)];
    m_stack.erase(m_stack.begin() + index);
    emit routesChanged();
    // Erasing moves only the entries above, so the route underneath is still at index - 1. The
    // bottom route has none, and observers get null.
    const auto below = index > 0 ? m_stack[static_cast<std::size_t>(index - 1)].route : nullptr;
    notify([&](NavigatorObserver &observer) { observer.didRemove(*gone.route, below.get()); });
    finish(gone, {});
    dispose(*gone.route);
    return true;
}

bool AppNavigator::canPop() const
{
    return m_stack.size() > 1;
}

QString AppNavigator::currentRouteName() const
{
    return m_stack.empty() ? QString() : m_stack.back().route->name();
}

const Route *AppNavigator::currentRoute() const
{
    return m_stack.empty() ? nullptr : m_stack.back().route.get();
}

// The pointers are borrowed from the stack and are good only while their routes are kept alive, so
// do not store them.
std::vector<const Route *> AppNavigator::routes() const
{
    std::vector<const Route *> routes;
    routes.reserve(m_stack.size());
    for (const auto &entry : m_stack)
        routes.push_back(entry.route.get());
    return routes;
}

QList<QQuickItem *> AppNavigator::pageItems() const
{
    QList<QQuickItem *> items;
    for (const auto &entry : m_stack) {
        if (!entry.route->isDialog()) {
            if (auto *item = qobject_cast<QQuickItem *>(entry.route->item()))
                items.append(item);
        }
    }
    return items;
}

QVariantList AppNavigator::pagesForView() const
{
    QVariantList pages;
    for (auto *item : pageItems())
        pages.append(QVariant::fromValue(item));
    return pages;
}

QCoro::Task<QVariant> AppNavigator::showDialog(QQmlComponent *component, const QVariantMap &properties,
                                               const QString &routeName)
{
    if (component == nullptr) {
        const auto error = std::make_exception_ptr(
            PageBuildException(QStringLiteral("dialog"), QStringLiteral("no component")));
        return failBuild(QStringLiteral("dialog"), error);
    }
    return openDialog(*component, properties, routeName);
}

// The component may be a local variable because openDialog() is not a coroutine: it has finished
// with the component when it returns, and the dialog lives on without it.
QCoro::Task<QVariant> AppNavigator::showDialog(const QUrl &component, const QVariantMap &properties,
                                               const QString &routeName)
{
    QQmlComponent loaded(m_engine, component, QQmlComponent::PreferSynchronous);
    return openDialog(loaded, properties, routeName);
}

QCoro::Task<QVariant> AppNavigator::openDialog(QQmlComponent &component, const QVariantMap &properties,
                                               const QString &routeName)
{
    const QString typeName = componentName(component.url());
    QObject *dialog = nullptr;
    try {
        if (!component.isReady())
            throw PageBuildException(typeName, errorsOf(component));
        QVariantMap initial = properties;
        // Given at creation, so the popup has its parent from the start; it overrides a `parent`
        // among the caller's properties. Later changes of the host do not move dialogs already
        // made.
        if (m_dialogHost)
            initial.insert(QStringLiteral("parent"), QVariant::fromValue(m_dialogHost.data()));
        dialog = component.createWithInitialProperties(initial);
        if (dialog == nullptr)
            throw PageBuildException(typeName, errorsOf(component));
    } catch (...) {
        return failBuild(QStringLiteral("dialog ") + typeName, std::current_exception());
    }
    QQmlEngine::setObjectOwnership(dialog, QQmlEngine::CppOwnership);

    // A dialog that closes itself (a button, Escape, a click outside) pops its route.
    const QMetaObject *meta = dialog->metaObject();
    // Looked up by name at run time because the dialog may be any QML type. In a Popup,
    // aboutToHide comes before the exit transition and closed after it; connecting just one avoids
    // handling a single closing twice. A type with neither signal has to be popped by code.
    int closing = meta->indexOfSignal("aboutToHide()");
    if (closing < 0)
        closing = meta->indexOfSignal("closed()");
    if (closing >= 0) {
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("dialogClosedByItself()"));
        connect(dialog, meta->method(closing), this, slot);
    }

    Entry entry{
        std::make_shared<Route>(Route::Kind::Dialog, routeName, QVariant(properties), typeName, dialog),
        std::make_shared<detail::RouteResultSlot>()};
    const auto previous = m_stack.empty() ? nullptr : m_stack.back().route;
    // On the stack before open() is called, so that a dialog closing during its own opening is
    // found by dialogClosedByItself().
    m_stack.push_back(entry);
    emit routesChanged();
    notify([&](NavigatorObserver &observer) { observer.didPush(*entry.route, previous.get()); });
    // The lookup needs the exact signature without parameters; a type that lacks it is left as
    // created.
    if (meta->indexOfMethod("open()") >= 0)
        QMetaObject::invokeMethod(dialog, "open");
    return awaitResult(entry.result);
}

void AppNavigator::showSnackBar(const QString &text, SnackBarKind kind)
{
    // The other overload stops the old timer and swaps the message; only then does a new one
    // start. A message at 0 s followed by another at 3 s therefore leaves the second up until 7 s.
    showSnackBar(text, kind, SnackBarAction{});
    m_snackBarTimer = TimerFactory::current().startSingleShot(kSnackBarDuration, [this] { hideSnackBar(); });
}

// Starts no timer, which is why a message with an action stays.
void AppNavigator::showSnackBar(const QString &text, SnackBarKind kind, SnackBarAction action)
{
    if (m_snackBarTimer)
        m_snackBarTimer->stop();
    // Without this, the end of the previous message's context would hide the new message. On a
    // connection that was never made it does nothing.
    disconnect(m_snackBarContextGone);
    m_snackBarKind = kind;
    m_snackBarText = text;
    m_snackBarAction = std::move(action);
    if (m_snackBarAction.context)
        m_snackBarContextGone =
            connect(m_snackBarAction.context, &QObject::destroyed, this, &AppNavigator::hideSnackBar);
    emit snackBarChanged();
}

void AppNavigator::hideSnackBar()
{
    if (m_snackBarTimer)
        m_snackBarTimer->stop();
    disconnect(m_snackBarContextGone);
    m_snackBarAction = {};
    // An empty text means no message is showing, so there is no change to announce.
    if (m_snackBarText.isEmpty())
        return;
    m_snackBarText.clear();
    emit snackBarChanged();
}

void AppNavigator::triggerSnackBarAction()
{
    // Copied because hideSnackBar() clears the member, and with it the function about to run.
    const SnackBarAction action = m_snackBarAction;
    if (!action.run || action.label.isEmpty())
        return;
    hideSnackBar();
    // Checked after hiding, since a handler of snackBarChanged may have destroyed the context.
    if (!action.context.isNull())
        action.run();
}

void AppNavigator::setDialogHost(QQuickItem *host)
{
    if (m_dialogHost == host)
        return;
    m_dialogHost = host;
    emit dialogHostChanged();
}

void AppNavigator::setViewBusy(bool busy)
{
    if (m_viewBusy == busy)
        return;
    m_viewBusy = busy;
    emit viewBusyChanged();
    // The animation is over, so the pages dispose() kept back can go. The list is emptied in the
    // same step, and deleteLater() leaves the deletion to the event loop.
    if (!busy) {
        for (const auto &retired : std::exchange(m_retired, {})) {
            if (retired)
                retired->deleteLater();
        }
    }
}

void AppNavigator::dialogClosedByItself()
{
    QObject *dialog = sender();
    for (std::size_t index = 0; index < m_stack.size(); ++index) {
        if (m_stack[index].route->item() == dialog) {
            // Popped by the navigator already when not found.
            popAt(static_cast<int>(index), dialog->property("result"));
            return;
        }
    }
}

// The first match wins if a name is listed twice. The reference stays valid because the table is
// not changed after construction.
const RouteDefinition &AppNavigator::definitionFor(const QString &name) const
{
    for (const auto &definition : m_routes) {
        if (definition.name == name)
            return definition;
    }
    throw UnknownRouteException(name);
}

AppNavigator::Entry AppNavigator::buildRoute(const RouteDefinition &definition, const QVariant &arguments)
{
    // Runs before anything is created, so rejected arguments leave no item to clean up. A route
    // without a checker gives its page no properties, while the Route still records the arguments
    // as passed.
    const QVariantMap checked = definition.arguments ? definition.arguments(arguments) : QVariantMap();
    QQuickItem *item = nullptr;
    if (definition.page.isEmpty()) {
        item = createItem(kPlaceholderPage, {{QStringLiteral("pageName"), definition.pageName},
                                             {QStringLiteral("title"), definition.title},
                                             {QStringLiteral("pageArguments"), checked}});
    } else {
        item = createItem(definition.page, checked);
    }
    // Guard outermost: a page the persona may not see is never entered as clinical work.
    if (definition.workScope)
        item = wrap(m_wrappers.workScope, item, {});
    if (definition.guard != RouteGuard::None)
        item = wrap(m_wrappers.personaGuard, item,
                    {{QStringLiteral("allowedPersonas"), definition.allowedPersonas()}});
    return Entry{
        std::make_shared<Route>(Route::Kind::Page, definition.name, arguments, definition.pageName, item),
        std::make_shared<detail::RouteResultSlot>()};
}

// Returns an item without a parent, which the caller must place or delete, or throws
// PageBuildException.
QQuickItem *AppNavigator::createItem(const QUrl &url, const QVariantMap &properties)
{
    QQmlComponent component(m_engine, url, QQmlComponent::PreferSynchronous);
    const QString name = componentName(url);
    // Also covers a component that is still loading: nothing here waits for it, so it counts as
    // failed.
    if (!component.isReady())
        throw PageBuildException(name, errorsOf(component));
    QObject *object = component.createWithInitialProperties(properties);
    auto *item = qobject_cast<QQuickItem *>(object);
    // Null means either that creation failed or that the root object is of another type, such as a
    // window; the latter has no owner yet and must be deleted here.
    if (item == nullptr) {
        delete object;
        throw PageBuildException(name, object ? QStringLiteral("not an Item") : errorsOf(component));
    }
    // Pages are handed to QML through `pages`, and the script engine must not collect one the
    // stack still holds.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    return item;
}

// Takes over `content` in either case: on success the wrapper owns it, on failure it is deleted
// here. If the guard fails around a work scope, deleting the scope takes the page along.
QQuickItem *AppNavigator::wrap(const QUrl &wrapper, QQuickItem *content, QVariantMap properties)
{
    properties.insert(QStringLiteral("content"), QVariant::fromValue(content));
    QQuickItem *outer = nullptr;
    try {
        if (wrapper.isEmpty())
            throw PageBuildException(componentName(wrapper),
                                     QStringLiteral("no wrapper was given for this route"));
        outer = createItem(wrapper, properties);
    } catch (...) {
        delete content;
        throw;
    }
    content->setParent(outer); // deleting the route's item deletes what it wraps
    return outer;
}

// Reports the error and also returns it as a failed task, so it is not lost when nobody awaits the
// push.
QCoro::Task<QVariant> AppNavigator::failBuild(const QString &what, std::exception_ptr error)
{
    reportToolkitError(error, QStringLiteral("building ") + what);
    return failedTask(std::move(error));
}

int AppNavigator::indexOf(const Route &route) const
{
    for (std::size_t index = 0; index < m_stack.size(); ++index) {
        if (m_stack[index].route.get() == &route)
            return static_cast<int>(index);
    }
    return -1;
}

const Route *AppNavigator::routeAt(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_stack.size())
        return nullptr;
    return m_stack[static_cast<std::size_t>(index)].route.get();
}

// The index must be in range; pop() and dialogClosedByItself() see to that. The bottom route is
// not protected here, only in pop().
void AppNavigator::popAt(int index, const QVariant &result)
{
    const Entry gone = m_stack[static_cast<std::size_t>(index)];
    m_stack.erase(m_stack.begin() + index);
    emit routesChanged();
    const auto below = index > 0 ? m_stack[static_cast<std::size_t>(index - 1)].route : nullptr;
    notify([&](NavigatorObserver &observer) { observer.didPop(*gone.route, below.get()); });
    finish(gone, result);
    dispose(*gone.route);
}

// Only the first result counts; a second call on the same slot changes nothing.
void AppNavigator::finish(const Entry &entry, const QVariant &result)
{
    auto &slot = *entry.result;
    if (slot.done)
        return;
    slot.done = true;
    slot.value = result;
    // Nobody has suspended yet, or nobody ever will, as for the home page. The value stays in the
    // slot for an awaiter that comes later.
    if (!slot.waiter)
        return;
    // Resumed later, like any completion, so the awaiting code never runs
    // inside the navigator's own change.
    scheduleMicrotask([result = entry.result] {
        // Clears the handle before resuming, so the same coroutine cannot be resumed twice.
        if (auto waiter = std::exchange(result->waiter, {}))
            waiter.resume();
    });
}

void AppNavigator::dispose(const Route &route)
{
    QObject *item = route.item();
    if (item == nullptr)
        return;
    if (route.isDialog()) {
        // Must come first: close() would otherwise signal back into dialogClosedByItself(). It
        // also cuts every connection from the item to the navigator, so releaseAfter() has to
        // connect after it.
        disconnect(item, nullptr, this, nullptr);
        releaseAfter(*item);
        if (item->metaObject()->indexOfMethod("close()") >= 0)
            QMetaObject::invokeMethod(item, "close");
        item->deleteLater();
        return;
    }
    releaseAfter(*item);
    if (m_viewBusy)
        m_retired.emplace_back(item); // the view may still be animating it out
    else
        item->deleteLater();
}

void AppNavigator::releaseAfter(QObject &item)
{
    connect(&item, &QObject::destroyed, this, [this] {
        // The first item destroyed in a turn queues the release and the others return here, so
        // three pages going together cause one release. The flag drops before the release runs,
        // and later closings queue a new one.
        if (std::exchange(m_releaseScheduled, true))
            return;
        // Once whatever else goes in the same turn is gone too.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_releaseScheduled = false;
                releaseClosedPageMemory();
            },
            Qt::QueuedConnection);
    });
}

void AppNavigator::releaseClosedPageMemory()
{
#ifdef __GLIBC__
    // A closed page frees thousands of small blocks spread over the heap
    // (its items, bindings, texts and models); the allocator keeps the pages
    // they lay on unless asked, so each visit would leave the process larger
    // than it found it.
    malloc_trim(0);
#endif
}

void AppNavigator::notify(const std::function<void(NavigatorObserver &)> &call)
{
    // A copy: an observer may add another while being told.
    const auto observers = m_observers;
    // Each observer gets its own guarded call, with the error handling around one observer and not
    // around the whole loop.
    for (const auto &observer : observers)
        invokeReportingErrors([&] { call(*observer); });
}

AppNavigator *AppNavigatorKey::current() const
{
    AppNavigator *navigator = appNavigatorKey();
    // Handed to scripts, which must never collect it.
    if (navigator != nullptr)
        QQmlEngine::setObjectOwnership(navigator, QQmlEngine::CppOwnership);
    return navigator;
}

AppNavigator *appNavigatorKey()
{
    return g_applicationNavigator;
}

void setAppNavigatorKey(AppNavigator *navigator)
{
    // Stores the pointer only and takes no ownership; the navigator registered before is neither
    // told nor deleted.
    g_applicationNavigator = navigator;
}

} // namespace np
