#pragma once

#include "foundation/throw_site.h"
#include "platform/platform_export.h"

#include <QString>

#include "foundation/source_location.h"
#include <exception>

namespace np {

// A platform facility could not do what was asked. The kind tells callers
// whether the facility failed, is not there at all, or cannot do this here;
// the detail is the platform's own wording and never carries stored values.
class NP_PLATFORM_EXPORT PlatformException : public std::exception, public ThrowSite {
public:
    enum class Kind {
        PlatformError,     // the facility answered with an error, or did not answer in time
        MissingNativePart, // the facility's native side is not installed or not reachable
        Unsupported,       // the facility cannot do this on this machine
    };

    PlatformException(Kind kind, QString detail, np::SourceLocation site = np::SourceLocation::current());
    ~PlatformException() override;

    Kind kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    const char *what() const noexcept override;

    static const char *kindName(Kind kind);

private:
    Kind m_kind;
    QString m_detail;
    QByteArray m_what;
};

} // namespace np
