#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace np {

// Gives the QML engine managers that refuse plain "http", so an image or
// loader URL in a screen cannot open a cleartext connection either.
class CleartextBlockingQmlNetworkFactory final : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager *create(QObject *parent) override;
};

} // namespace np
