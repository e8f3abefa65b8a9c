#pragma once

#include <QObject>

#include <concepts>
#include <type_traits>
#include <utility>

namespace np {

// A controller that holds one immutable state value and announces each new one:
// a QObject with `state()` and a `stateChanged()` signal. Providers of such
// notifiers can be listened to with (previous, next) states.
template<typename T>
concept StateNotifier = std::derived_from<T, QObject> && requires(const T &notifier)
{
    notifier.state();
    &T::stateChanged;
};

template<StateNotifier T>
using NotifierState = std::remove_cvref_t<decltype(std::declval<const T &>().state())>;

} // namespace np
