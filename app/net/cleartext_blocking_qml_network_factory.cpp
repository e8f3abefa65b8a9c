/*
 * Holds no state, since the QML engine may call create from several threads at once.
 */
#include "app/net/cleartext_blocking_qml_network_factory.h"

#include "app/net/cleartext_blocking_network_access_manager.h"

namespace np {

QNetworkAccessManager *CleartextBlockingQmlNetworkFactory::create(QObject *parent)
{
    return new CleartextBlockingNetworkAccessManager(parent);
}

} // namespace np
