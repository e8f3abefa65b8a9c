#pragma once

#include "foundation/async_value.h"
#include "foundation/microtask.h"
#include "foundation/spawn.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace np {

// The signal half of FutureNotifier (a template cannot declare signals).
class FutureNotifierBase : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void stateChanged();
};

// A value that a provider fetches once made and again on reload(): loading,
// then the value or the failure. Only the newest load may settle it, so a
// reload started while an older one waits wins. Made with make_shared: the
// load holds it weakly and is dropped with it.
template<typename T>
class FutureNotifier : public FutureNotifierBase, public std::enable_shared_from_this<FutureNotifier<T>> {
public:
    using Load = std::function<QCoro::Task<T>()>;

    explicit FutureNotifier(Load load)
        : m_load(std::move(load))
    {
    }

    // What a provider returns: starts on a later turn, once the container
    // has finished making it, since the load reads other providers.
    static std::shared_ptr<FutureNotifier> start(Load load)
    {
        auto notifier = std::make_shared<FutureNotifier>(std::move(load));
        scheduleMicrotask([weak = std::weak_ptr<FutureNotifier>(notifier)] {
            if (auto self = weak.lock(); self && !self->started())
                self->reload();
        });
        return notifier;
    }

    const AsyncValue<T> &state() const { return m_state; }
    // Whether a load has been asked for since it was made.
    bool started() const { return m_generation > 0; }

    // Loads again, showing loading until the new result is in.
    void reload()
    {
        const quint64 generation = ++m_generation;
        if (!m_state.isLoading()) {
            m_state = AsyncValue<T>::loading();
            emit stateChanged();
        }
        spawn(run(this->weak_from_this(), m_load, generation));
    }

    // The value once the current load has settled; its failure is thrown.
    QCoro::Task<T> future()
    {
        auto self = this->shared_from_this();
        while (self->m_state.isLoading()) {
            auto changed =
                qCoro(static_cast<FutureNotifierBase *>(self.get()), &FutureNotifierBase::stateChanged);
            co_await std::move(changed);
        }
        if (self->m_state.hasError())
            std::rethrow_exception(self->m_state.errorValue());
        T value = *self->m_state.value();
        co_return value;
    }

private:
    static QCoro::Task<> run(std::weak_ptr<FutureNotifier> weak, Load load, quint64 generation)
    {
        AsyncValue<T> next = AsyncValue<T>::loading();
        try {
            T value = co_await load();
            next = AsyncValue<T>::data(std::move(value));
        } catch (...) {
            next = AsyncValue<T>::error(std::current_exception());
        }
        auto self = weak.lock();
        if (!self || self->m_generation != generation)
            co_return;
        self->m_state = std::move(next);
        emit self->stateChanged();
    }

    Load m_load;
    AsyncValue<T> m_state = AsyncValue<T>::loading();
    quint64 m_generation = 0;
};

} // namespace np
