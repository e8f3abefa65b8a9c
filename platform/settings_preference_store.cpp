/*
 * Keeps typed preferences in a QSettings object and saves each change at once, or a whole batch
 * when its outermost endBatch() is reached. A setter goes through store(), which records the key's
 * earlier value, changes QSettings in memory and calls commit(); remove() takes the same steps.
 * commit() runs write() and, if that throws a PlatformException, puts the recorded values back
 * before passing the failure on. The getters read from QSettings directly and give nothing for a
 * missing key or a value of an unsuitable type.
 */
#include "platform/settings_preference_store.h"

#include "platform/platform_exception.h"
#include "platform/private_files.h"

#include <QFileInfo>

#include <stdexcept>

namespace np {

namespace {

// An INI file keeps no types: after a restart every value reads back as
// text, a one-element list as its element and an empty list as invalid. The
// getters therefore accept both the typed value (same run) and its text form
// (later runs), and nothing looser.

std::optional<qint64> integerOf(const QVariant &value)
{
    // A stored bool or double is not taken for an integer. Text must be a whole decimal number:
    // "42" gives 42, while "4.5" and an empty text give nothing.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qint64 parsed = value.toString().toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

void requireKey(const QString &key)
{
    if (key.isEmpty())
        throw std::invalid_argument("a preference key must not be empty");
}

} // namespace

const QString SettingsPreferenceStore::kOrganization = QStringLiteral("Nolder");
const QString SettingsPreferenceStore::kApplication = QStringLiteral("NolderParvex");

SettingsPreferenceStore::SettingsPreferenceStore()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganization,
                                             kApplication))
    , m_ownsFolder(true)
{
    narrowWhatIsThere();
}

SettingsPreferenceStore::SettingsPreferenceStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    narrowWhatIsThere();
}

SettingsPreferenceStore::~SettingsPreferenceStore() = default;

std::optional<bool> SettingsPreferenceStore::getBool(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        // Only these exact words count, so "1" or "TRUE" gives nothing.
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<qint64> SettingsPreferenceStore::getInt(const QString &key) const
{
    return integerOf(m_settings->value(key));
}

std::optional<double> SettingsPreferenceStore::getDouble(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return value.toDouble();
    if (const auto integer = integerOf(value); integer && value.typeId() != QMetaType::QString)
        return static_cast<double>(*integer);
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const double parsed = value.toString().toDouble(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

std::optional<QString> SettingsPreferenceStore::getString(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

std::optional<QStringList> SettingsPreferenceStore::getStringList(const QString &key) const
{
    // value() is invalid both for a missing key and for an empty list read back from the file;
    // asking contains() first tells them apart.
    if (!m_settings->contains(key))
        return std::nullopt;
    const QVariant value = m_settings->value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QString)
        return QStringList{value.toString()};
    if (!value.isValid())
        return QStringList{};
    return std::nullopt;
}

void SettingsPreferenceStore::setBool(const QString &key, bool value)
{
    store(key, value);
}

void SettingsPreferenceStore::setInt(const QString &key, qint64 value)
{
    store(key, value);
}

void SettingsPreferenceStore::setDouble(const QString &key, double value)
{
    store(key, value);
}

void SettingsPreferenceStore::setString(const QString &key, const QString &value)
{
    store(key, value);
}

void SettingsPreferenceStore::setStringList(const QString &key, const QStringList &value)
{
    store(key, value);
}

void SettingsPreferenceStore::remove(const QString &key)
{
    requireKey(key);
    remember(key);
    m_settings->remove(key);
    commit();
}

bool SettingsPreferenceStore::containsKey(const QString &key) const
{
    return !key.isEmpty() && m_settings->contains(key);
}

QStringList SettingsPreferenceStore::keys() const
{
    return m_settings->allKeys();
}

void SettingsPreferenceStore::store(const QString &key, const QVariant &value)
{
    // Checked before anything is recorded or changed, so an empty key leaves m_unsaved and the
    // settings as they were.
    requireKey(key);
    remember(key);
    m_settings->setValue(key, value);
    commit();
}

void SettingsPreferenceStore::remember(const QString &key)
{
    // Must run before the change, or the new value would be recorded as the old one. There is one
    // entry per change, not per key: with 1 stored, setting 2 and then 3 in a batch records 1 and
    // then 2. An empty optional means the key was absent.
    m_unsaved.append({key, m_settings->contains(key) ? std::optional(m_settings->value(key)) : std::nullopt});
}

void SettingsPreferenceStore::beginBatch()
{
    ++m_batchDepth;
}

void SettingsPreferenceStore::endBatch()
{
    // Batches nest, and only the call that takes the depth from 1 to 0 saves. A surplus call stops
    // at the first test, so the depth never goes negative.
    if (m_batchDepth > 0 && --m_batchDepth == 0)
        commit();
}

void SettingsPreferenceStore::preparePrivateFile() const
{
    const QString file = m_settings->fileName();
    const QString folder = QFileInfo(file).absolutePath();
    if (m_ownsFolder)
        PrivateFiles::ensureDirectory(folder);
    else
        PrivateFiles::createMissingDirectories(folder);
    PrivateFiles::createExclusive(file);
    PrivateFiles::restrictFile(file);
}

void SettingsPreferenceStore::narrowWhatIsThere() const
{
    // What an earlier run left readable by others is narrowed now, not only
    // at the next write; a failure here is reported by that write.
    try {
        const QString file = m_settings->fileName();
        // A folder that does not exist yet is left alone here; preparePrivateFile() sees to it at
        // the first write.
        if (m_ownsFolder && QFileInfo(QFileInfo(file).absolutePath()).isDir())
            PrivateFiles::ensureDirectory(QFileInfo(file).absolutePath());
        PrivateFiles::restrictFile(file);
    } catch (const PlatformException &) {
    }
}

void SettingsPreferenceStore::commit()
{
    // Inside a batch the change stays in memory, where the getters already see it, and its earlier
    // value waits in m_unsaved.
    if (m_batchDepth > 0)
        return;
    try {
        write();
    } catch (const PlatformException &) {
        // QSettings keeps a refused change in memory, where later reads would
        // find a value that was never saved: put back what was there, last
        // change first.
        for (auto change = m_unsaved.crbegin(); change != m_unsaved.crend(); ++change) {
            // With 1 stored and then 2 and 3 set, the records are undone as 2 and then 1, which
            // ends at the value from before the batch. A key that was absent is removed again.
            if (change->second)
                m_settings->setValue(change->first, *change->second);
            else
                m_settings->remove(change->first);
        }
        m_unsaved.clear();
        throw;
    }
    // These changes are saved; keeping their records would let a later failure undo them too.
    m_unsaved.clear();
}

void SettingsPreferenceStore::write()
{
    try {
        preparePrivateFile();
    } catch (const PlatformException &) {
        throw PlatformException(PlatformException::Kind::PlatformError,
                                QStringLiteral("the preference store could not be written"));
    }
    // sync() returns nothing, so whether the save worked can only be learned from status()
    // afterwards.
    m_settings->sync();
    switch (m_settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        throw PlatformException(PlatformException::Kind::PlatformError,
                                QStringLiteral("the preference store could not be written"));
    case QSettings::FormatError:
        throw PlatformException(PlatformException::Kind::PlatformError,
                                QStringLiteral("the preference store file is malformed"));
    }
    // Where QSettings had to write the file itself after all (the file was
    // removed meanwhile), it got the umask's mode.
    try {
        // The file already holds the change at this point; a failure is still thrown, and commit()
        // then restores the earlier values in memory.
        PrivateFiles::restrictFile(m_settings->fileName());
    } catch (const PlatformException &) {
        throw PlatformException(PlatformException::Kind::PlatformError,
                                QStringLiteral("the preference store could not be made private"));
    }
}

} // namespace np
