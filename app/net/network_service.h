#pragma once

#include <QString>

namespace np {

// Turns a path of the API, or an absolute HTTPS URL, into the URL to request.
class NetworkService {
public:
    NetworkService() = delete;

    // "https://..." is returned as it is; "http://..." throws
    // std::invalid_argument; anything else is a path under the API origin.
    static QString getUrl(const QString &pathOrUrl);
};

} // namespace np
