#pragma once

// Counts the QObjects alive in the process by class, through the hooks Qt
// calls from every QObject's constructor and destructor (the ones object
// inspectors use). A test takes a census before and after some work and
// compares: whatever a page leaves behind shows up by name.

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <QtGlobal>

#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

// Qt's hook table (QtCore/private/qhooks_p.h, not installed here): slot 3 is
// called with each new QObject, slot 4 with each QObject being destroyed.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace np::test {

class LiveObjects {
public:
    using Census = std::map<std::string, int>;

    // Installs the hooks for the life of this object; one at a time.
    LiveObjects()
    {
        std::lock_guard lock(table().mutex);
        table().objects.clear();
        m_previousAdd = std::exchange(qtHookData[kAddQObject], reinterpret_cast<quintptr>(&added));
        m_previousRemove = std::exchange(qtHookData[kRemoveQObject], reinterpret_cast<quintptr>(&removed));
    }
    ~LiveObjects()
    {
        std::lock_guard lock(table().mutex);
        qtHookData[kAddQObject] = m_previousAdd;
        qtHookData[kRemoveQObject] = m_previousRemove;
        table().objects.clear();
    }
    LiveObjects(const LiveObjects &) = delete;
    LiveObjects &operator=(const LiveObjects &) = delete;

    // The objects of this thread made since the hooks were installed and
    // still alive, by class name. Objects of other threads are skipped: their
    // class cannot be asked from here safely.
    Census census() const
    {
        std::lock_guard lock(table().mutex);
        Census counts;
        for (QObject *object : table().objects) {
            if (object->thread() == QThread::currentThread())
                ++counts[object->metaObject()->className()];
        }
        return counts;
    }

    // What `after` holds beyond `before`: classes with more live objects,
    // and by how many.
    static Census grown(const Census &before, const Census &after)
    {
        Census more;
        for (const auto &[name, count] : after) {
            const auto found = before.find(name);
            const int was = found == before.end() ? 0 : found->second;
            if (count > was)
                more[name] = count - was;
        }
        return more;
    }

    static std::string describe(const Census &census)
    {
        std::string text;
        for (const auto &[name, count] : census)
            text += name + " +" + std::to_string(count) + "\n";
        return text;
    }

private:
    static constexpr int kAddQObject = 3;
    static constexpr int kRemoveQObject = 4;

    struct Table {
        std::mutex mutex;
        std::unordered_set<QObject *> objects;
    };
    static Table &table()
    {
        static Table instance;
        return instance;
    }
    static void added(QObject *object)
    {
        std::lock_guard lock(table().mutex);
        table().objects.insert(object);
    }
    static void removed(QObject *object)
    {
        std::lock_guard lock(table().mutex);
        table().objects.erase(object);
    }

    quintptr m_previousAdd = 0;
    quintptr m_previousRemove = 0;
};

} // namespace np::test
