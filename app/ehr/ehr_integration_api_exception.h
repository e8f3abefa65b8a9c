#pragma once

#include "app/net/safe_display_exception.h"

#include <QString>

#include <stdexcept>

namespace np {

// The failure of an EHR integration call. Its message is always one of the
// application's own sentences, never the server's text, so it is what a
// user sees.
class EhrIntegrationApiException : public std::runtime_error, public SafeDisplayException {
public:
    // 0 when nothing was sent or no answer came.
    EhrIntegrationApiException(int statusCode, QString message, QString code = {});

    int statusCode() const { return m_statusCode; }
    const QString &message() const { return m_message; }
    // "EHR_DESTINATION_NOT_ELIGIBLE" for a push refused before sending.
    const QString &code() const { return m_code; }
    QString safeDisplayMessage() const override { return m_message; }

    static const QString notEligibleCode;

private:
    int m_statusCode;
    QString m_message;
    QString m_code;
};

} // namespace np
