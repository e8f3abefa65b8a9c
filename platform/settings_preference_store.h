#pragma once

#include "platform/preference_store.h"

#include <QList>
#include <QSettings>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

namespace np {

// The preference store on QSettings in the system's native format. Every
// change is written through at once, so a crash loses nothing and a failed
// write is reported to the caller instead of being discovered later.
//
// The file says who accepted which legal document and when, among other
// things of this user's: it is readable by its owner only (0600), in a
// folder of its own (0700), whatever the process's umask.
class NP_PLATFORM_EXPORT SettingsPreferenceStore : public PreferenceStore {
public:
    static const QString kOrganization;
    static const QString kApplication;

    // The user's preferences of this application.
    SettingsPreferenceStore();
    // A store in an INI file of its own (tests, tools).
    explicit SettingsPreferenceStore(const QString &filePath);
    ~SettingsPreferenceStore() override;

    std::optional<bool> getBool(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    std::optional<double> getDouble(const QString &key) const override;
    std::optional<QString> getString(const QString &key) const override;
    std::optional<QStringList> getStringList(const QString &key) const override;

    void setBool(const QString &key, bool value) override;
    void setInt(const QString &key, qint64 value) override;
    void setDouble(const QString &key, double value) override;
    void setString(const QString &key, const QString &value) override;
    void setStringList(const QString &key, const QStringList &value) override;

    void remove(const QString &key) override;
    bool containsKey(const QString &key) const override;
    QStringList keys() const override;

protected:
    void beginBatch() override;
    void endBatch() override;

private:
    void store(const QString &key, const QVariant &value);
    void commit();
    void write();
    // What a key held before a change that is not yet in the file.
    void remember(const QString &key);
    // The folder and an empty file, both private, before QSettings writes
    // the file: it replaces the file through a temporary one that takes the
    // mode of the file it replaces, or the umask's when there is none.
    void preparePrivateFile() const;
    void narrowWhatIsThere() const;

    std::unique_ptr<QSettings> m_settings;
    // The application's own folder of the native store; a file given by
    // path sits in a folder of the caller's, which is only created if missing.
    bool m_ownsFolder = false;
    QList<std::pair<QString, std::optional<QVariant>>> m_unsaved;
    int m_batchDepth = 0;
};

} // namespace np
