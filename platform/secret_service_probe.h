#pragma once

#include "platform/platform_export.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace np {

// Tells a credential store whose native side is missing (no libsecret, no
// session bus, nobody providing the Secret Service) from one that is there
// but failed, since the keychain library reports all of these alike.
class NP_PLATFORM_EXPORT SecretServiceProbe {
public:
    virtual ~SecretServiceProbe();
    // True when every native part the credential store needs is present.
    virtual QCoro::Task<bool> nativePartsPresent(std::chrono::milliseconds timeout) = 0;
};

// The probe for this machine's Secret Service over the D-Bus session bus.
class NP_PLATFORM_EXPORT DBusSecretServiceProbe : public SecretServiceProbe {
public:
    QCoro::Task<bool> nativePartsPresent(std::chrono::milliseconds timeout) override;
};

} // namespace np
