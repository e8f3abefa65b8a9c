#include "platform/portal_save_file_dialog.h"

#include "platform/desktop_portal.h"
#include "platform/platform_exception.h"
#include "platform/portal_request_answers.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>
#include <QWindow>

#include <memory>
#include <optional>
#include <utility>

namespace np::portal {

// The file chooser's filter: a name and its rules, each a kind (0: a glob,
// 1: a MIME type) and a pattern; "a(sa(us))" on the bus.
struct FilterRule {
    uint kind = 0;
    QString pattern;
};
struct Filter {
    QString name;
    QList<FilterRule> rules;
};
using Filters = QList<Filter>;

} // namespace np::portal

Q_DECLARE_METATYPE(np::portal::FilterRule)
Q_DECLARE_METATYPE(np::portal::Filter)

namespace np::portal {

QDBusArgument &operator<<(QDBusArgument &argument, const FilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Filter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Filter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

} // namespace np::portal

namespace np {
namespace {

const QString kService = desktop_portal::service();
const QString kPath = desktop_portal::objectPath();
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = desktop_portal::requestInterface();
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kTokenPrefix = QStringLiteral("np_save_");
const QString kAcceptLabel = QStringLiteral("Save");

// The probe is answered at once by a running portal; a portal that has to
// be started first takes a moment, one that hangs must not keep the user
// from saving at all.
constexpr int kProbeTimeoutMs = 5000;
// SaveFile answers with its request's handle as soon as the chooser is up.
constexpr int kCallTimeoutMs = 25000;

PlatformException chooserFailed(const QString &detail)
{
    return PlatformException(PlatformException::Kind::PlatformError,
                             QStringLiteral("The desktop's file chooser ") + detail);
}

PlatformException chooserRefused(const QString &errorName)
{
    // The error's name only: its message is the desktop's own text.
    return chooserFailed(QStringLiteral("answered ") + errorName);
}

PlatformException unexpectedAnswer()
{
    return chooserFailed(QStringLiteral("gave an answer of an unexpected type."));
}

PlatformException endedWithoutChoice()
{
    return chooserFailed(QStringLiteral("ended without a choice."));
}

QDBusMessage versionProbe()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    get << kFileChooser << QStringLiteral("version");
    return get;
}

bool answersWithVersion(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().front()).variant();
    return value.metaType() == QMetaType::fromType<uint>();
}

QString freshToken()
{
    return kTokenPrefix + QString::number(QRandomGenerator::global()->generate64(), 16);
}

// How the portal names the window its chooser belongs to; empty where this
// platform has no name for it that another process understands.
QString parentWindowName(QWindow *window)
{
    if (window == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return QString();
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

portal::Filter filterFor(const QString &extension)
{
    const QString glob = QStringLiteral("*.") + extension;
    return portal::Filter{glob, {portal::FilterRule{0, glob}}};
}

QVariantMap saveOptions(const SaveFileRequest &request, const QString &token)
{
    const portal::Filter filter = filterFor(request.extension);
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("accept_label"), kAcceptLabel);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("current_name"), request.suggestedName);
    if (!request.extension.isEmpty()) {
        options.insert(QStringLiteral("filters"), QVariant::fromValue(portal::Filters{filter}));
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    }
    return options;
}

QDBusMessage saveFileCall(const QString &parentWindow, const SaveFileRequest &request, const QString &token)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kFileChooser, QStringLiteral("SaveFile"));
    call << parentWindow << request.title << saveOptions(request, token);
    return call;
}

QStringList stringsOf(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>()) {
        QStringList strings;
        qvariant_cast<QDBusArgument>(value) >> strings;
        return strings;
    }
    return value.toStringList();
}

// Only a file on this machine can be written through a partial file and a
// rename; anything else the chooser may offer is refused, not guessed at.
QString localPathOf(const QVariantMap &results, const QString &extension)
{
    const QStringList uris = stringsOf(results.value(QStringLiteral("uris")));
    if (uris.isEmpty())
        throw chooserFailed(QStringLiteral("named no file."));
    QUrl url(uris.front(), QUrl::StrictMode);
    const bool local = url.isValid() && url.scheme() == QLatin1String("file")
                       && (url.host().isEmpty() || url.host() == QLatin1String("localhost"));
    if (!local)
        throw chooserFailed(QStringLiteral("chose a place that is not a local file."));
    url.setHost(QString());
    const QString chosen = url.toLocalFile();
    if (!QDir::isAbsolutePath(chosen) || QFileInfo(chosen).fileName().isEmpty() || QFileInfo(chosen).isDir())
        throw chooserFailed(QStringLiteral("chose no file name."));
    return withDefaultSuffix(QDir::cleanPath(chosen), extension);
}

void registerFilterTypes()
{
    qDBusRegisterMetaType<portal::FilterRule>();
    qDBusRegisterMetaType<QList<portal::FilterRule>>();
    qDBusRegisterMetaType<portal::Filter>();
    qDBusRegisterMetaType<portal::Filters>();
}

// While the chooser is open the application takes no input, as under an
// application-modal dialog of its own: what is behind it stays as it was
// when the user asked to save.
class InputLock : public QObject {
public:
    InputLock() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputLock() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputLock(const InputLock &) = delete;
    InputLock &operator=(const InputLock &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return qobject_cast<QWindow *>(watched) != nullptr && isInput(event->type());
    }

private:
    static bool isInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
        }
    }
};

// Every request of the portal answers through its own object's Response
// signal; the path tells whose.
void listen(QDBusConnection &bus, PortalRequestAnswers *answers)
{
    bus.connect(kService, QString(), kRequest, QStringLiteral("Response"), answers,
                SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
}

void stopListening(QDBusConnection &bus, PortalRequestAnswers *answers)
{
    bus.disconnect(kService, QString(), kRequest, QStringLiteral("Response"), answers,
                   SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
}

} // namespace

std::optional<PortalRequestAnswers::Answer> PortalRequestAnswers::answerFor(const QString &path) const
{
    if (const auto found = m_answers.constFind(path); found != m_answers.constEnd())
        return *found;
    if (m_portalGone)
        return Answer{};
    return std::nullopt;
}

void PortalRequestAnswers::onResponse(uint response, const QVariantMap &results, const QDBusMessage &message)
{
    if (!m_answers.contains(message.path()))
        m_answers.insert(message.path(), Answer{response, results});
    emit answered();
}

void PortalRequestAnswers::onPortalGone()
{
    m_portalGone = true;
    emit answered();
}

PortalSaveFileDialog::PortalSaveFileDialog(SaveFileDialog &fallback, QWindow *parentWindow)
    : m_fallback(&fallback)
    , m_parentWindow(parentWindow)
{
}

QCoro::Task<bool> PortalSaveFileDialog::fileChooserOffered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    const QDBusPendingCall pending = bus.asyncCall(versionProbe(), kProbeTimeoutMs);
    const QDBusMessage reply = co_await pending;
    co_return answersWithVersion(reply);
}

QCoro::Task<std::optional<QString>> PortalSaveFileDialog::pickSavePath(SaveFileRequest request)
{
    SaveFileDialog *const fallback = m_fallback;
    QCoro::Task<bool> probing = fileChooserOffered();
    const bool offered = co_await std::move(probing);
    if (!offered) {
        QCoro::Task<std::optional<QString>> picking = fallback->pickSavePath(std::move(request));
        co_return co_await std::move(picking);
    }

    registerFilterTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = freshToken();
    QWindow *window = m_parentWindow ? m_parentWindow.data() : QGuiApplication::focusWindow();
    // On the heap: a task dropped while the chooser is open leaves its frame
    // suspended, and a late answer must still land in live memory.
    auto answers = std::make_shared<PortalRequestAnswers>();
    QDBusServiceWatcher portalGone(kService, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&portalGone, &QDBusServiceWatcher::serviceUnregistered, answers.get(),
                     &PortalRequestAnswers::onPortalGone);
    // Listening before asking, so even an answer sent with the handle is heard.
    listen(bus, answers.get());
    auto lock = std::make_unique<InputLock>();

    const QDBusPendingCall pending =
        bus.asyncCall(saveFileCall(parentWindowName(window), request, token), kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        stopListening(bus, answers.get());
        lock.reset();
        // The chooser went between the probe and the call.
        if (desktop_portal::errorMeansAbsent(reply.errorName())) {
            QCoro::Task<std::optional<QString>> picking = fallback->pickSavePath(std::move(request));
            co_return co_await std::move(picking);
        }
        throw chooserRefused(reply.errorName());
    }
    const QVariantList arguments = reply.arguments();
    if (arguments.size() != 1 || arguments.front().metaType() != QMetaType::fromType<QDBusObjectPath>()) {
        stopListening(bus, answers.get());
        throw unexpectedAnswer();
    }
    // The path follows from the token; portals before version 0.9 chose
    // their own, which the handle names.
    const QString handle = qvariant_cast<QDBusObjectPath>(arguments.front()).path();
    std::optional<PortalRequestAnswers::Answer> answer = answers->answerFor(handle);
    while (!answer) {
        auto answered = qCoro(answers.get(), &PortalRequestAnswers::answered);
        co_await std::move(answered);
        answer = answers->answerFor(handle);
    }
    stopListening(bus, answers.get());
    lock.reset();

    switch (answer->response) {
    case 0:
        co_return localPathOf(answer->results, request.extension);
    case 1:
        co_return std::nullopt; // the user cancelled
    default:
        throw endedWithoutChoice();
    }
}

} // namespace np
