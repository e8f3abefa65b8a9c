/*
 * Serves update feeds and the files they name from per-channel lists of items held in memory.
 * Feeds are rendered at request time: feed() passes the stored items to appcast(), which signs the
 * bytes of updateFile() for each item, and file() finds a requested name by rebuilding fileName()
 * for the same items. The feed map decides whether a channel exists, and a fixed body set for a
 * channel takes precedence over its items. Links need the backend's address, so install() has to
 * run before updateBase() gives a result. The control routes change the same state over HTTP.
 */
#include "tests/support/update_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/update_signing.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// The size of each served file and the length that appcast() writes into the enclosure; both use
// this constant, so they agree.
constexpr qsizetype kUpdateFileSize = 4096;

// Used for element text as well as attribute values. Quoted attributes below use double quotes,
// which toHtmlEscaped() escapes along with <, > and &.
QByteArray attribute(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

QString displayVersionOf(const UpdateContract::Item &item)
{
    // Without a display version, the part before the first "+" is shown: "1.4.0+27" gives "1.4.0",
    // and "1.4.0" stays as it is.
    return item.displayVersion.isEmpty() ? item.version.section(QLatin1Char('+'), 0, 0) : item.displayVersion;
}

// Signs the same bytes that file() serves for this version, so a Valid signature verifies against
// the download.
QByteArray signatureOf(const UpdateContract::Item &item)
{
    switch (item.signature) {
    case UpdateContract::Signature::Valid:
        return signUpdate(UpdateContract::updateFile(item.version));
    case UpdateContract::Signature::OtherKey: {
        // Generated once per process and then reused, so repeated reads of a feed carry the same
        // signature for the same version.
        static const QByteArray otherKey = generateUpdateKeyPair().privateKeyBase64;
        return signUpdate(UpdateContract::updateFile(item.version), otherKey);
    }
    case UpdateContract::Signature::Malformed:
        return QByteArrayLiteral("not-a-signature");
    }
    return {};
}

// The inverse of nameOf(); the two have to know the same names, or a feed reported by describe()
// could not be posted back.
std::optional<UpdateContract::Signature> signatureNamed(const std::string &name)
{
    if (name == "valid")
        return UpdateContract::Signature::Valid;
    if (name == "other_key")
        return UpdateContract::Signature::OtherKey;
    if (name == "malformed")
        return UpdateContract::Signature::Malformed;
    // An unknown name is reported as such instead of falling back to Valid, so a mistyped control
    // request is refused.
    return std::nullopt;
}

const char *nameOf(UpdateContract::Signature signature)
{
    switch (signature) {
    case UpdateContract::Signature::Valid:
        return "valid";
    case UpdateContract::Signature::OtherKey:
        return "other_key";
    case UpdateContract::Signature::Malformed:
        return "malformed";
    }
    return "valid";
}

QString textMember(const Json &object, const char *key)
{
    // A missing member and one that is not text both give an empty string; callers that must tell
    // them apart check the type first, as itemOf() does for the version.
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

// {"version" (required text), "displayVersion", "notes", "signature":
// "valid" | "other_key" | "malformed"}
std::optional<UpdateContract::Item> itemOf(const Json &entry)
{
    // The version is checked here because textMember() would turn a number such as 14 into an
    // empty version.
    if (!entry.is_object() || !entry.contains("version") || !entry.at("version").is_string())
        return std::nullopt;
    UpdateContract::Item item;
    item.version = textMember(entry, "version");
    item.displayVersion = textMember(entry, "displayVersion");
    item.notes = textMember(entry, "notes");
    // An absent signature leaves the item's default, Valid. A present one must be text with a
    // known name, otherwise the whole item is rejected.
    if (entry.contains("signature")) {
        const auto signature = entry.at("signature").is_string()
                                   ? signatureNamed(entry.at("signature").get<std::string>())
                                   : std::nullopt;
        if (!signature)
            return std::nullopt;
        item.signature = *signature;
    }
    return item;
}

// The display version is reported after the fallback, so the caller sees what the appcast shows
// and not the empty text it may have sent. Notes are left out.
Json describe(const QList<UpdateContract::Item> &items)
{
    Json list = Json::array();
    for (const auto &item : items) {
        list.push_back({{"version", item.version.toStdString()},
                        {"displayVersion", displayVersionOf(item).toStdString()},
                        {"signature", nameOf(item.signature)}});
    }
    return list;
}

} // namespace

QString UpdateContract::basePath()
{
    return QStringLiteral("/updates");
}

QString UpdateContract::feedPattern()
{
    return basePath() + QStringLiteral("/{channel}/appcast.xml");
}

QString UpdateContract::filePattern()
{
    return basePath() + QStringLiteral("/{channel}/files/{file}");
}

QString UpdateContract::feedPath(const QString &channel)
{
    // Has to match feedPattern() with the channel filled in. The channel is inserted without
    // encoding.
    return basePath() + QLatin1Char('/') + channel + QStringLiteral("/appcast.xml");
}

QString UpdateContract::fileName(const QString &version)
{
    return QStringLiteral("NolderParvex-%1.bin").arg(version);
}

QByteArray UpdateContract::updateFile(const QString &version)
{
    // With version "1.4.0" this line is 26 bytes; 158 copies make 4108 bytes, which are then cut
    // to 4096. The version in the text makes files of different versions differ, and so their
    // signatures.
    const QByteArray line = "NolderParvex update " + version.toUtf8() + "\n";
    QByteArray file;
    file.reserve(kUpdateFileSize);
    while (file.size() < kUpdateFileSize)
        file += line;
    file.truncate(kUpdateFileSize);
    return file;
}

// Writes the items in the order given, so the caller is responsible for putting the newest first.
QByteArray UpdateContract::appcast(const QString &channel, const QList<Item> &items, const QString &fileBase)
{
    QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
        "  <channel>\n"
        "    <title>NolderParvex "
        + attribute(channel) + "</title>\n";
    for (const Item &item : items) {
        // The name is encoded before it goes into the URL: a version "1.4.0+27" appears there with
        // "%2B27". The XML escaping further down is a separate step on the finished URL.
        const QString url = fileBase + QLatin1Char('/') + QUrl::toPercentEncoding(fileName(item.version));
        body += "    <item>\n      <title>Version " + attribute(displayVersionOf(item)) + "</title>\n";
        // An item without notes gets no description element at all, rather than an empty one.
        if (!item.notes.isEmpty())
            body += "      <description>" + attribute(item.notes) + "</description>\n";
        // The signature goes in unescaped: neither base64 nor the malformed text contains a
        // character that XML would need escaped.
        body += "      <enclosure url=\"" + attribute(url) + "\" sparkle:version=\"" + attribute(item.version)
                + "\" sparkle:shortVersionString=\"" + attribute(displayVersionOf(item))
                + "\" sparkle:edSignature=\"" + signatureOf(item) + "\" length=\""
                + QByteArray::number(kUpdateFileSize) + "\" type=\"application/octet-stream\"/>\n"
                + "    </item>\n";
    }
    body += "  </channel>\n</rss>\n";
    return body;
}

void UpdateContract::install(ContractBackend &backend)
{
    // A plain pointer without ownership, used later by updateBase(); the backend has to outlive
    // calls that build links.
    m_backend = &backend;
    // The route handlers hold shared ownership, so the contract lives as long as they do. This
    // requires the object to be owned by a shared_ptr already, as installUpdateContract()
    // arranges.
    const auto self = shared_from_this();
    backend.route("GET", feedPattern(),
                  [self](const ContractRequest &request) { return self->feed(request); });
    backend.route("GET", filePattern(),
                  [self](const ContractRequest &request) { return self->file(request); });
}

QString UpdateContract::updateBase() const
{
    // Empty before install(), because the origin comes from the backend.
    return m_backend ? m_backend->url(basePath()).toString() : QString();
}

void UpdateContract::setItems(const QString &channel, QList<Item> items)
{
    // A fixed body would otherwise still win in feed() and hide the new items.
    m_feedBodies.remove(channel);
    m_feeds.insert(channel, std::move(items));
}

void UpdateContract::setFeedBody(const QString &channel, QByteArray body)
{
    // The empty item list registers the channel, since feed() answers 404 for a channel missing
    // from m_feeds. It also drops earlier items, so their files are no longer served.
    m_feeds.insert(channel, {});
    m_feedBodies.insert(channel, std::move(body));
}

void UpdateContract::removeFeed(const QString &channel)
{
    m_feeds.remove(channel);
    m_feedBodies.remove(channel);
}

ContractReply UpdateContract::feed(const ContractRequest &request) const
{
    const QString channel = request.pathParameter("channel");
    // Existence is judged by m_feeds alone; a channel with an empty list still answers 200 with an
    // appcast without items.
    if (!m_feeds.contains(channel))
        return ContractReply::error(404, "NOT_FOUND", "No feed for this channel");
    const QByteArray body =
        m_feedBodies.contains(channel)
            ? m_feedBodies.value(channel)
            : appcast(channel, m_feeds.value(channel),
                      updateBase() + QLatin1Char('/') + channel + QStringLiteral("/files"));
    return ContractReply::text(200, body, "application/rss+xml; charset=utf-8");
}

ContractReply UpdateContract::file(const ContractRequest &request) const
{
    const QString name = request.pathParameter("file");
    // An unknown channel yields an empty list here and ends in the same 404 as an unknown file
    // name.
    for (const Item &item : m_feeds.value(request.pathParameter("channel"))) {
        if (fileName(item.version) == name)
            return ContractReply::text(200, updateFile(item.version), "application/octet-stream");
    }
    return ContractReply::error(404, "NOT_FOUND", "No such update file");
}

void UpdateContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    const QString control = QStringLiteral("/contract-control/updates");
    backend.route("GET", control, [self](const ContractRequest &) {
        Json feeds = Json::object();
        // A channel with a fixed body is listed with no items, as setFeedBody() empties its list.
        for (const QString &channel : self->channels())
            feeds[channel.toStdString()] = describe(self->items(channel));
        return ContractReply::json(200, {{"updateBase", self->updateBase().toStdString()}, {"feeds", feeds}});
    });
    backend.route("POST", control + QStringLiteral("/feed"), [self](const ContractRequest &request) {
        const auto body = request.objectBody();
        if (!body || !body->contains("items") || !body->at("items").is_array()
            || (body->contains("channel") && !body->at("channel").is_string()))
            return controlRefusal("items must be a list of {\"version\", ...} and channel a text");
        const QString channel =
            body->contains("channel") ? textMember(*body, "channel") : QStringLiteral("beta");
        // Items are collected first and stored only after the checks pass, so a refused request
        // leaves the feed as it was.
        QList<Item> items;
        for (const Json &entry : body->at("items")) {
            const auto item = itemOf(entry);
            if (!item)
                return controlRefusal("every item needs a text version; signature is valid, other_key or "
                                      "malformed");
            items.append(*item);
        }
        // The routes match the channel as a single segment; an empty name or one like "a/b" could
        // not be requested.
        if (channel.isEmpty() || channel.contains(QLatin1Char('/')))
            return controlRefusal("channel must be one path segment");
        self->setItems(channel, items);
        return ContractReply::json(200, {{"channel", channel.toStdString()}, {"items", describe(items)}});
    });
    // The fault handlers need nothing from the contract, so they capture the backend itself and no
    // shared pointer.
    ContractBackend *const target = &backend;
    backend.route("POST", control + QStringLiteral("/faults"), [target](const ContractRequest &request) {
        const auto body = request.objectBody();
        const auto times = controlTimes(request);
        const auto fault = body ? controlFault(*body) : std::nullopt;
        // The route defaults to the feed. It is kept as JSON, so a value that is not text compares
        // unequal to both names and is refused.
        const Json route = body ? body->value("route", Json("feed")) : Json();
        if (!fault || !times || (route != "feed" && route != "file"))
            return controlRefusal(
                "a fault (reply, drop, hold, malformed, delay) on the route feed or file is "
                "required");
        ContractFault injected = *fault;
        injected.times = *times;
        // Faults attach to the route pattern, not to one address, so they are shared by the
        // channels.
        target->injectFault("GET", route == "feed" ? feedPattern() : filePattern(), injected);
        return ContractReply::json(200, {{"injected", *body}});
    });
    backend.route("POST", control + QStringLiteral("/faults/clear"), [target](const ContractRequest &) {
        // Clears both patterns, whichever of them the faults were injected on.
        target->clearFaults("GET", feedPattern());
        target->clearFaults("GET", filePattern());
        return ContractReply::json(200, {{"cleared", true}});
    });
}

// Installs the serving routes only; a backend that needs the control routes calls
// installControlRoutes() on the result.
std::shared_ptr<UpdateContract> installUpdateContract(ContractBackend &backend)
{
    auto contract = std::make_shared<UpdateContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
