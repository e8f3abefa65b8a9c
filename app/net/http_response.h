#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// An answer of any status. Header names are kept in lower case; repeated
// headers are joined with ", ".
struct HttpResponse {
    int status = 0;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &name) const;
    QString text() const;
    // Throws FormatException when the body is not JSON.
    nlohmann::ordered_json json() const;
};

} // namespace np
