/*
 * Builds the legal agreements service around the client handed in.
 */
#include "app/account/eula_service.h"

namespace np {

EulaService::EulaService(HttpClientPtr client)
    : m_client(std::move(client))
{
}

} // namespace np
