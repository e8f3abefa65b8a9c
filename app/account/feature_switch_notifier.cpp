/*
 * Turns the map of feature flags into single on/off switches that signal only when their own value
 * changes. A flag change runs from featureFlagsProvider into a switch built by forFlag and, where
 * a platform check applies, on into a second one built by whenSupported. Both builders subscribe
 * through the Ref first and then read the current value, so a switch holds a real value before
 * anyone sees it.
 */
#include "app/account/feature_switch_notifier.h"

namespace np {

FeatureSwitchNotifier::FeatureSwitchNotifier(QObject *parent)
    : QObject(parent)
{
}

bool FeatureSwitchNotifier::flagEnabled(const FeatureFlagsValue &flags, const QString &key)
{
    // value() is dereferenced below, so the check for data has to come first.
    if (!flags.hasData())
        return false;
    return flags.value()->value(key, false);
}

std::shared_ptr<FeatureSwitchNotifier> FeatureSwitchNotifier::forFlag(Ref &ref, const char *key)
{
    auto notifier = std::make_shared<FeatureSwitchNotifier>();
    const QString flag = QString::fromLatin1(key);
    std::weak_ptr<FeatureSwitchNotifier> weak = notifier;
    // The listener holds the switch weakly: a strong pointer would let the subscription keep it
    // alive, and after its end a late call does nothing.
    ref.listen(featureFlagsProvider, [weak, flag](const FeatureFlagsValue &, const FeatureFlagsValue &next) {
        if (const auto self = weak.lock())
            self->set(flagEnabled(next, flag));
    });
    // The start value goes straight into the field, as nobody can have connected to stateChanged
    // yet.
    notifier->m_state = flagEnabled(ref.read(featureFlagsProvider)->state(), flag);
    return notifier;
}

std::shared_ptr<FeatureSwitchNotifier>
FeatureSwitchNotifier::whenSupported(Ref &ref, const Provider<FeatureSwitchNotifier> &enabled,
                                     const Provider<bool> &supportedProvider)
{
    auto notifier = std::make_shared<FeatureSwitchNotifier>();
    // Support is fixed for the run; should it be replaced, this switch is rebuilt.
    const bool supported = *ref.watch(supportedProvider);
    std::weak_ptr<FeatureSwitchNotifier> weak = notifier;
    ref.listen(enabled, [weak, supported](bool, bool next) {
        if (const auto self = weak.lock())
            self->set(next && supported);
    });
    // With the flag on but no support the result is off, and the listener keeps it off whatever
    // the flag does later.
    notifier->m_state = supported && ref.read(enabled)->state();
    return notifier;
}

void FeatureSwitchNotifier::set(bool next)
{
    if (next == m_state)
        return;
    m_state = next;
    emit stateChanged();
}

const Provider<FeatureSwitchNotifier> dictationModeEnabledProvider([](Ref &ref) {
    return FeatureSwitchNotifier::forFlag(ref, FeatureFlagKeys::dictationModeEnabled);
});

const Provider<FeatureSwitchNotifier> transientNoteModeEnabledProvider([](Ref &ref) {
    return FeatureSwitchNotifier::forFlag(ref, FeatureFlagKeys::transientNoteModeEnabled);
});

const Provider<FeatureSwitchNotifier> problemReviewQueueFrontendPilotEnabledProvider([](Ref &ref) {
    return FeatureSwitchNotifier::forFlag(ref, FeatureFlagKeys::problemReviewQueueFrontendPilotEnabled);
});

const Provider<bool> transientNotePlatformSupportedProvider([](Ref &) { return true; });

const Provider<FeatureSwitchNotifier> transientNoteModeAvailableProvider([](Ref &ref) {
    return FeatureSwitchNotifier::whenSupported(ref, transientNoteModeEnabledProvider,
                                                transientNotePlatformSupportedProvider);
});

} // namespace np
