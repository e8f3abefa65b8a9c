#pragma once

#include "platform/platform_export.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace np {

// The plain key-value preference store: small settings and markers, never a
// secret. A getter answers none when the key is absent or its value does not
// read as the asked type. Setters and remove throw PlatformException when the
// change could not be saved.
class NP_PLATFORM_EXPORT PreferenceStore {
public:
    virtual ~PreferenceStore();

    virtual std::optional<bool> getBool(const QString &key) const = 0;
    virtual std::optional<qint64> getInt(const QString &key) const = 0;
    virtual std::optional<double> getDouble(const QString &key) const = 0;
    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual std::optional<QStringList> getStringList(const QString &key) const = 0;

    virtual void setBool(const QString &key, bool value) = 0;
    virtual void setInt(const QString &key, qint64 value) = 0;
    virtual void setDouble(const QString &key, double value) = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void setStringList(const QString &key, const QStringList &value) = 0;

    virtual void remove(const QString &key) = 0;
    virtual bool containsKey(const QString &key) const = 0;
    virtual QStringList keys() const = 0;

protected:
    friend class PreferenceBatch;
    // While at least one batch is open, changes may stay in memory; the
    // last batch to close writes them through. A store that always writes
    // through ignores both.
    virtual void beginBatch() {}
    virtual void endBatch() {}
};

// Many changes reaching the disk once instead of once each. A crash before
// commit() loses the whole batch and leaves the previous file as it was, so
// keep a batch to changes that may be redone from what is left.
class NP_PLATFORM_EXPORT PreferenceBatch {
public:
    explicit PreferenceBatch(PreferenceStore &store);
    // Without commit(), the changes are still written where possible; a
    // failure then is left to the next change to report.
    ~PreferenceBatch();
    PreferenceBatch(const PreferenceBatch &) = delete;
    PreferenceBatch &operator=(const PreferenceBatch &) = delete;

    // Writes the batch through; throws PlatformException like a setter.
    void commit();

private:
    PreferenceStore *m_store;
};

} // namespace np
