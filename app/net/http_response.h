#pragma once

#include "app/net/http_request.h"
#include "foundation/json_document.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// An answer of any status. Header names are kept in lower case; repeated
// headers are joined with ", ".
struct HttpResponse {
    // Answers are read up to the client's own body cap: a request with a
    // lower cap never gets a larger body this far. Any root is taken; the
    // readers decide what they accept at the top.
    static constexpr JsonDocumentLimits jsonLimits{.maxBytes = HttpRequestOptions::defaultBodyCap,
                                                   .root = JsonRoot::Any};

    int status = 0;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &name) const;
    QString text() const;
    // Through the bounded reader with `jsonLimits`. Throws FormatException
    // when the body is not JSON or is refused by the limits.
    nlohmann::ordered_json json() const;
};

} // namespace np
