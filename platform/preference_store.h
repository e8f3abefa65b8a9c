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
};

} // namespace np
