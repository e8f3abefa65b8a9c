#pragma once

#include "platform/application_support_directory.h"

namespace np {

// QStandardPaths' application data location, or a fixed folder given in
// tests.
class NP_PLATFORM_EXPORT StandardApplicationSupportDirectory : public ApplicationSupportDirectory {
public:
    StandardApplicationSupportDirectory();
    explicit StandardApplicationSupportDirectory(QString fixedPath);

    QString path() override;

private:
    QString m_fixedPath;
};

} // namespace np
