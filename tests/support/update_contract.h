#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The update origin: appcast feeds of the update channels and the update
// files they name, under the base "/updates" of the backend's own origin
// (what a client policy's "autoUpdateBaseUrl" points at):
//   GET /updates/{channel}/appcast.xml        the channel's appcast (RSS
//       with the sparkle namespace), newest item first; 404 for a channel
//       without a feed
//   GET /updates/{channel}/files/{file}       an item's update file
// Each item's enclosure carries "sparkle:version", its
// "sparkle:shortVersionString" and "sparkle:edSignature", the Ed25519
// signature of the file with the test update key (tests/support
// update_signing.h). The channel "beta" starts with a feed without items.
//
// Every route goes through the backend, so ContractBackend::injectFault works
// on the feeds (feedPattern()) and the files (filePattern()).
class UpdateContract : public std::enable_shared_from_this<UpdateContract> {
public:
    enum class Signature {
        Valid,    // the test key's signature over the file
        OtherKey, // a signature by a key no build trusts
        Malformed // text that is no base64 signature
    };

    struct Item {
        QString version;        // "sparkle:version"
        QString displayVersion; // "sparkle:shortVersionString"; the version before "+" when empty
        QString notes;          // the item's description
        Signature signature = Signature::Valid;
    };

    static QString basePath();                       // "/updates"
    static QString feedPattern();                    // "/updates/{channel}/appcast.xml"
    static QString filePattern();                    // "/updates/{channel}/files/{file}"
    static QString feedPath(const QString &channel); // "/updates/<channel>/appcast.xml"
    static QString fileName(const QString &version); // "NolderParvex-<version>.bin"
    // The bytes served as the update file of a version.
    static QByteArray updateFile(const QString &version);
    // An appcast of the items, its enclosures under `fileBase` (which ends
    // without "/"); also what benchmarks read.
    static QByteArray appcast(const QString &channel, const QList<Item> &items, const QString &fileBase);

    void install(ContractBackend &backend);
    // The end-to-end tests' controls; see contracts.h.
    void installControlRoutes(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------

    // The HTTPS base a client policy names for this origin: the backend's
    // origin and basePath(). Known once installed.
    QString updateBase() const;
    // The channel's feed holds these items from now on, newest first.
    void setItems(const QString &channel, QList<Item> items);
    QList<Item> items(const QString &channel) const { return m_feeds.value(channel); }
    // The channel's feed answers exactly this body (200, XML); setItems ends it.
    void setFeedBody(const QString &channel, QByteArray body);
    // The channel has no feed any more (404).
    void removeFeed(const QString &channel);
    QStringList channels() const { return m_feeds.keys(); }

private:
    ContractReply feed(const ContractRequest &request) const;
    ContractReply file(const ContractRequest &request) const;

    ContractBackend *m_backend = nullptr;
    QMap<QString, QList<Item>> m_feeds{{QStringLiteral("beta"), {}}};
    QMap<QString, QByteArray> m_feedBodies;
};

std::shared_ptr<UpdateContract> installUpdateContract(ContractBackend &backend);

} // namespace np::test
