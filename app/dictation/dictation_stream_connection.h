#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace np {

// One frame from the speech service: bytes for a binary frame, text for a
// text frame (which the service never sends).
using DictationStreamFrame = std::variant<QByteArray, QString>;

// The handshake or the socket of the dictation stream failed. The message
// names the kind of failure only: never the URL, which is a credential.
class DictationWebSocketException : public std::runtime_error {
public:
    explicit DictationWebSocketException(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// One WebSocket of a stream window, as the transport drives it.
class DictationStreamConnection {
public:
    struct Listener {
        std::function<void(const DictationStreamFrame &)> onFrame;
        // The socket failed after the handshake; nothing follows.
        std::function<void()> onError;
        // The socket ended; nothing follows.
        std::function<void()> onDone;
    };

    virtual ~DictationStreamConnection();

    // Completes when the handshake has completed; raises when it failed.
    virtual QCoro::Task<void> ready() = 0;
    // Frames, errors and the end go to the listener from now on, until
    // cancel(). Frames and failures before the handshake completed do not:
    // those belong to ready().
    virtual void listen(Listener listener) = 0;
    virtual void cancel() = 0;
    // Sends the bytes as one binary frame; raises when the socket is not open.
    virtual void add(const QByteArray &bytes) = 0;
    // Closes the socket normally, with no close code or reason.
    virtual QCoro::Task<void> close() = 0;
};

using DictationStreamConnectionPtr = std::shared_ptr<DictationStreamConnection>;
using DictationStreamConnectionFactory = std::function<DictationStreamConnectionPtr(const QUrl &url)>;

// The connection on a QWebSocket: the presigned URL opened unchanged, binary
// frames, no extra headers and no subprotocol. The TLS settings are its only
// trust anchors and are checked in the handshake itself, before the upgrade
// request (which carries the signature) is sent; nothing is ever ignored.
class WebSocketDictationStreamConnection final : public DictationStreamConnection {
public:
    // How long a local close waits for the service's close frame before the
    // socket is dropped.
    static constexpr std::chrono::milliseconds closeGrace = std::chrono::seconds(5);

    // The pinned TLS settings and the build's tunnel, if any.
    static DictationStreamConnectionPtr open(const QUrl &url);
    WebSocketDictationStreamConnection(const QUrl &url, const QSslConfiguration &ssl,
                                       const std::optional<QNetworkProxy> &proxy);
    ~WebSocketDictationStreamConnection() override;

    QCoro::Task<void> ready() override;
    void listen(Listener listener) override;
    void cancel() override;
    void add(const QByteArray &bytes) override;
    QCoro::Task<void> close() override;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace np
