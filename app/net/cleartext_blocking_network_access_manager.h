#pragma once

#include <QNetworkAccessManager>

namespace np {

// A QNetworkAccessManager that answers every plain "http" request with a
// failed reply instead of connecting.
class CleartextBlockingNetworkAccessManager final : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit CleartextBlockingNetworkAccessManager(QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;
};

} // namespace np
