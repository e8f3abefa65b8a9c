/*
 * Answers SaveFile calls over D-Bus in place of the desktop portal. After serve has claimed the
 * name, each call is recorded and then either refused or answered with a handle, followed by the
 * Response signal at once or, when held, on a later respond. The public fields steer this and are
 * read during the call, so a test sets them beforehand. The destructor runs stop, which also does
 * no harm when nothing was served.
 */
#include "tests/support/fake_file_chooser_portal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>

namespace np::test {
namespace {

const QString kConnectionName = QStringLiteral("fake-file-chooser-portal");
const QString kRequestPrefix = QStringLiteral("/org/freedesktop/portal/desktop/request/");

using Rule = QPair<uint, QString>;
using Filter = QPair<QString, QList<Rule>>;

// "(sa(us))"
Filter readFilter(const QDBusArgument &argument)
{
    // The argument is a read cursor, so the reads must follow the signature: the name, then an
    // array of (kind, pattern) pairs. Each begin needs its matching end before the next value can
    // be read.
    Filter filter;
    argument.beginStructure();
    argument >> filter.first;
    argument.beginArray();
    while (!argument.atEnd()) {
        Rule rule;
        argument.beginStructure();
        argument >> rule.first >> rule.second;
        argument.endStructure();
        filter.second << rule;
    }
    argument.endArray();
    argument.endStructure();
    return filter;
}

std::optional<Filter> filterOf(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    // Reading another shape would go wrong midway, so a signature that differs counts as no
    // filter.
    if (argument.currentSignature() != QLatin1String("(sa(us))"))
        return std::nullopt;
    return readFilter(argument);
}

QList<Filter> filtersOf(const QVariant &value)
{
    QList<Filter> filters;
    if (!value.canConvert<QDBusArgument>())
        return filters;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    if (argument.currentSignature() != QLatin1String("a(sa(us))"))
        return filters;
    argument.beginArray();
    while (!argument.atEnd())
        filters << readFilter(argument);
    argument.endArray();
    return filters;
}

} // namespace

const QString FakeFileChooserPortal::service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString FakeFileChooserPortal::path = QStringLiteral("/org/freedesktop/portal/desktop");

FakeFileChooserPortal::FakeFileChooserPortal() = default;

FakeFileChooserPortal::~FakeFileChooserPortal()
{
    stop();
}

bool FakeFileChooserPortal::serve()
{
    // The connection test comes first because a disconnected bus has no interface to ask.
    if (!QDBusConnection::sessionBus().isConnected()
        || QDBusConnection::sessionBus().interface()->isServiceRegistered(service))
        return false;
    m_bus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName));
    // The object is registered before the name, so a caller that finds the name also finds the
    // object.
    return m_bus->registerObject(path, this,
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
           && m_bus->registerService(service);
}

void FakeFileChooserPortal::stop()
{
    if (!m_bus)
        return;
    m_bus->unregisterService(service);
    m_bus->unregisterObject(path);
    // Qt keeps its own reference under the connection name, so both this copy and that entry must
    // go before the connection closes. A later serve can then open a new one.
    m_bus.reset();
    QDBusConnection::disconnectFromBus(kConnectionName);
}

QVariantMap FakeFileChooserPortal::chose(const QString &uri)
{
    return {{QStringLiteral("uris"), QStringList{uri}}};
}

QDBusObjectPath FakeFileChooserPortal::SaveFile(const QString &parentWindow, const QString &title,
                                                const QVariantMap &options)
{
    Call call;
    call.parentWindow = parentWindow;
    call.title = title;
    call.options = options;
    call.filters = filtersOf(options.value(QStringLiteral("filters")));
    call.currentFilter = filterOf(options.value(QStringLiteral("current_filter")));
    // The caller's unique name loses its colon and its dots become underscores: ":1.42" with token
    // "t" gives a handle ending in "1_42/t".
    QString sender = message().service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    call.handle = ownHandle ? kRequestPrefix + QStringLiteral("stand_in/request%1").arg(calls.size())
                            : kRequestPrefix + sender + QLatin1Char('/')
                                  + options.value(QStringLiteral("handle_token")).toString();
    // Recorded before the refusal below, so refused calls are listed too.
    calls << call;
    if (!refuseWith.isEmpty()) {
        sendErrorReply(refuseWith, QStringLiteral("refused by the stand-in"));
        return {};
    }
    // The handle first, the choice after it, as the portal answers.
    setDelayedReply(true);
    // The reply is sent by hand so that it leaves before the signal. With the delayed reply set,
    // Qt does not send the return value as a second answer.
    m_bus->send(message().createReply(QVariant::fromValue(QDBusObjectPath(call.handle))));
    if (!hold)
        respond(response, results);
    return {};
}

void FakeFileChooserPortal::respond(uint code, const QVariantMap &answer)
{
    if (calls.isEmpty() || !m_bus)
        return;
    // The signal comes from the newest call's handle, so a held request can no longer be answered
    // once another call arrives.
    QDBusMessage signal = QDBusMessage::createSignal(
        calls.last().handle, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << code << answer;
    m_bus->send(signal);
}

} // namespace np::test
