#pragma once

#include "app/account/feature_flags_notifier.h"
#include "foundation/provider.h"

#include <QObject>
#include <QString>

#include <memory>

namespace np {

// One switch a screen watches, derived from the feature flags: on only while
// the flags are loaded and the flag is on.
class FeatureSwitchNotifier : public QObject {
    Q_OBJECT

public:
    explicit FeatureSwitchNotifier(QObject *parent = nullptr);

    bool state() const { return m_state; }

    // Follows one flag of featureFlagsProvider.
    static std::shared_ptr<FeatureSwitchNotifier> forFlag(Ref &ref, const char *key);
    // Follows another switch, and is on only where `supported` says so too.
    static std::shared_ptr<FeatureSwitchNotifier>
    whenSupported(Ref &ref, const Provider<FeatureSwitchNotifier> &enabled, const Provider<bool> &supported);
    // The flag's value, false when it is missing or the flags are not loaded.
    static bool flagEnabled(const FeatureFlagsValue &flags, const QString &key);

signals:
    void stateChanged();

private:
    void set(bool next);

    bool m_state = false;
};

extern const Provider<FeatureSwitchNotifier> dictationModeEnabledProvider;
extern const Provider<FeatureSwitchNotifier> transientNoteModeEnabledProvider;
extern const Provider<FeatureSwitchNotifier> problemReviewQueueFrontendPilotEnabledProvider;
// Whether this platform can run transient notes at all.
extern const Provider<bool> transientNotePlatformSupportedProvider;
// Transient notes enabled by the flags and supported here.
extern const Provider<FeatureSwitchNotifier> transientNoteModeAvailableProvider;

} // namespace np
