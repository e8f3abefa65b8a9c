#pragma once

#include "platform/app_version_info.h"

#include <QString>

#include <stdexcept>

namespace np::test {

// The platform's version information as a test sets it; one that fails
// throws as a platform without a version resource does.
class ScriptedVersionInfo : public AppVersionInfo {
public:
    ScriptedVersionInfo(QString version, QString build, bool fails = false)
        : m_version(std::move(version))
        , m_build(std::move(build))
        , m_fails(fails)
    {
    }
    QString appName() const override { return QStringLiteral("Nolder Parvex"); }
    QString packageName() const override { return QStringLiteral("nolderparvex"); }
    QString version() const override
    {
        if (m_fails)
            throw std::runtime_error("no version resource");
        return m_version;
    }
    QString buildNumber() const override { return m_build; }

private:
    QString m_version;
    QString m_build;
    bool m_fails;
};

} // namespace np::test
