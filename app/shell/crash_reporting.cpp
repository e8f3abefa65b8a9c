#include "app/shell/crash_reporting.h"

#include <memory>

namespace np {

namespace {

class NoCrashReporting final : public CrashReporting {
public:
    void captureZoneError(std::exception_ptr) override {}
    void captureToolkitError(std::exception_ptr, const QString &) override {}
    void capturePlatformError(std::exception_ptr, const QString &) override {}
    QCoro::Task<void> initialize() override { co_return; }
};

} // namespace

CrashReporting::~CrashReporting() = default;

const Provider<CrashReporting> crashReportingProvider([](Ref &) -> std::shared_ptr<CrashReporting> {
    return std::make_shared<NoCrashReporting>();
});

} // namespace np
