#pragma once

#include "foundation/throw_site.h"

#include <QString>

#include "foundation/source_location.h"
#include <stdexcept>

namespace np {

// A page or dialog component could not be created (QML errors, a required
// property left unset).
class PageBuildException : public std::runtime_error, public ThrowSite {
public:
    PageBuildException(QString component, QString errors,
                       np::SourceLocation site = np::SourceLocation::current());

    const QString &component() const { return m_component; }
    const QString &errors() const { return m_errors; }

private:
    QString m_component;
    QString m_errors;
};

} // namespace np
