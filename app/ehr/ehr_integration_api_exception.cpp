/*
 * Carries a failed EHR call's status, display message and optional code, while what() returns one
 * fixed text that holds none of them.
 */
#include "app/ehr/ehr_integration_api_exception.h"

#include <utility>

namespace np {

const QString EhrIntegrationApiException::notEligibleCode = QStringLiteral("EHR_DESTINATION_NOT_ELIGIBLE");

EhrIntegrationApiException::EhrIntegrationApiException(int statusCode, QString message, QString code)
    : std::runtime_error("EHR integration request failed")
    , m_statusCode(statusCode)
    , m_message(std::move(message))
    , m_code(std::move(code))
{
}

} // namespace np
