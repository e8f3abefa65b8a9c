#pragma once

#include <QString>
#include <QUrl>

#include <stdexcept>

class QQmlError;

namespace np {

// An error the QML engine raised while running a screen (a failed binding, a
// script exception), handed to the toolkit error hook like any other build
// or layout failure.
class QmlErrorException : public std::runtime_error {
public:
    explicit QmlErrorException(const QQmlError &error);

    const QUrl &url() const { return m_url; }
    int line() const { return m_line; }
    const QString &description() const { return m_description; }

private:
    QUrl m_url;
    int m_line;
    QString m_description;
};

} // namespace np
