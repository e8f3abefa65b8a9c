#pragma once

#include "foundation/spawn.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace np {

// A broadcast of values delivered synchronously: every listener gets a value
// at the moment it is added, in the order the listeners began; a value added
// while nobody listens is lost. Closing it tells every listener that no value
// follows. A listener may add, listen or cancel from inside its callback.
// What a listener throws goes to the unhandled-error handler, so one broken
// listener never keeps the value from the others or unwinds into the sender.
template<typename T>
class SyncBroadcast {
public:
    using OnValue = std::function<void(const T &)>;
    using OnDone = std::function<void()>;

private:
    struct Listener {
        std::uint64_t id = 0;
        OnValue onValue;
        OnDone onDone;
    };
    struct Shared {
        std::vector<Listener> listeners;
        std::uint64_t nextId = 1;
        bool closed = false;

        const Listener *find(std::uint64_t id) const
        {
            for (const Listener &listener : listeners) {
                if (listener.id == id)
                    return &listener;
            }
            return nullptr;
        }
    };

public:
    // Keeps its listener registered while held; cancelling or destroying it
    // leaves, and is safe after the broadcast is gone.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription() { cancel(); }
        Subscription(Subscription &&other) noexcept
            : m_shared(std::move(other.m_shared))
            , m_id(std::exchange(other.m_id, 0))
        {
        }
        Subscription &operator=(Subscription &&other) noexcept
        {
            if (this != &other) {
                cancel();
                m_shared = std::move(other.m_shared);
                m_id = std::exchange(other.m_id, 0);
            }
            return *this;
        }
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;

        void cancel()
        {
            if (const auto shared = m_shared.lock()) {
                std::erase_if(shared->listeners, [id = m_id](const Listener &l) { return l.id == id; });
            }
            m_shared.reset();
            m_id = 0;
        }

    private:
        friend class SyncBroadcast;
        Subscription(std::weak_ptr<Shared> shared, std::uint64_t id)
            : m_shared(std::move(shared))
            , m_id(id)
        {
        }

        std::weak_ptr<Shared> m_shared;
        std::uint64_t m_id = 0;
    };

    SyncBroadcast()
        : m_shared(std::make_shared<Shared>())
    {
    }
    SyncBroadcast(const SyncBroadcast &) = delete;
    SyncBroadcast &operator=(const SyncBroadcast &) = delete;

    // A listener of a closed broadcast is told at once that it is done.
    [[nodiscard]] Subscription listen(OnValue onValue, OnDone onDone = {})
    {
        if (m_shared->closed) {
            if (onDone)
                invokeReportingErrors(onDone);
            return {};
        }
        const std::uint64_t id = m_shared->nextId++;
        m_shared->listeners.push_back({id, std::move(onValue), std::move(onDone)});
        return Subscription(m_shared, id);
    }

    void add(const T &value)
    {
        if (m_shared->closed)
            return;
        const auto shared = m_shared;
        for (const std::uint64_t id : currentIds()) {
            // Whoever left while an earlier listener ran gets nothing more.
            const Listener *listener = shared->find(id);
            if (listener == nullptr || !listener->onValue)
                continue;
            const OnValue onValue = listener->onValue;
            invokeReportingErrors([&] { onValue(value); });
        }
    }

    void close()
    {
        if (m_shared->closed)
            return;
        m_shared->closed = true;
        std::vector<Listener> listeners = std::exchange(m_shared->listeners, {});
        for (const Listener &listener : listeners) {
            if (listener.onDone)
                invokeReportingErrors(listener.onDone);
        }
    }

    bool isClosed() const { return m_shared->closed; }
    bool hasListeners() const { return !m_shared->listeners.empty(); }

private:
    std::vector<std::uint64_t> currentIds() const
    {
        std::vector<std::uint64_t> ids;
        ids.reserve(m_shared->listeners.size());
        for (const Listener &listener : m_shared->listeners)
            ids.push_back(listener.id);
        return ids;
    }

    std::shared_ptr<Shared> m_shared;
};

} // namespace np
