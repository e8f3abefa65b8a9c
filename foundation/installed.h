#pragma once

#include <stdexcept>

namespace np {

// The one instance of T that static façades speak for. Whoever owns the
// instance installs it for as long as it lives (the application's shell, a
// test); nothing here owns or creates it. Installations nest: the innermost
// wins and the previous one comes back when it ends.
template<typename T>
class Installed {
public:
    class Installation {
    public:
        explicit Installation(T &instance)
            : m_previous(s_current)
        {
            s_current = &instance;
        }
        ~Installation() { s_current = m_previous; }
        Installation(const Installation &) = delete;
        Installation &operator=(const Installation &) = delete;

    private:
        T *m_previous;
    };

    // Null while nothing is installed.
    static T *current() noexcept { return s_current; }
    // Asking with nothing installed is a programming error.
    static T &require()
    {
        if (s_current == nullptr)
            throw std::logic_error("no instance is installed for this facade");
        return *s_current;
    }

private:
    static inline T *s_current = nullptr;
};

} // namespace np
