#pragma once

#include "foundation/throw_site.h"

#include <QByteArray>
#include <QString>

#include "foundation/source_location.h"
#include <exception>

namespace np {

// Temporary exports could not all be removed. The message never names a
// file: export file names may carry patient details.
class ExportCleanupException : public std::exception, public ThrowSite {
public:
    explicit ExportCleanupException(QString message, np::SourceLocation site = np::SourceLocation::current());
    ~ExportCleanupException() override;

    const QString &message() const { return m_message; }
    const char *what() const noexcept override;

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace np
