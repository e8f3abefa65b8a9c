#pragma once

#include <QNetworkReply>

namespace np {

// The answer to a request we refuse to send: it fails on the next turn of the
// event loop without having touched the network.
class BlockedNetworkReply final : public QNetworkReply {
    Q_OBJECT
public:
    BlockedNetworkReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                        const QString &reason, QObject *parent = nullptr);

    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace np
