/*
 * Backs the legal tests with a preference store held in a map and with a temporary data folder of
 * legal documents and their manifest. The store's setters all pass through one function that logs
 * the write and then updates the map, while its getters read the map by exact stored type. The
 * folder's constructor puts the SHA-256 of each body both in the document's header line and in the
 * manifest, so the two agree until a test changes one. Edits made through entry() stay in memory
 * until saveManifest() writes them out.
 */
#include "tests/legal/legal_test_support.h"

#include "foundation/digest.h"
#include "platform/platform_exception.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace np::test {

// --- RecordingPreferenceStore -------------------------------------------------

std::optional<bool> RecordingPreferenceStore::getBool(const QString &key) const
{
    // A missing key yields an invalid QVariant, whose type is not Bool, so absent and wrongly
    // typed values both end as nullopt. Without the type check toBool() would turn a stored number
    // 1 into true.
    const QVariant value = values.value(key);
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> RecordingPreferenceStore::getInt(const QString &key) const
{
    const QVariant value = values.value(key);
    // A qint64 written by setInt() is held as LongLong. A plain int that a test puts straight into
    // the map has type Int and reads as nullopt.
    if (value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value.toLongLong();
}

std::optional<double> RecordingPreferenceStore::getDouble(const QString &key) const
{
    const QVariant value = values.value(key);
    if (value.typeId() != QMetaType::Double)
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> RecordingPreferenceStore::getString(const QString &key) const
{
    const QVariant value = values.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> RecordingPreferenceStore::getStringList(const QString &key) const
{
    const QVariant value = values.value(key);
    if (value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    return value.toStringList();
}

void RecordingPreferenceStore::setBool(const QString &key, bool value)
{
    write(key, value);
}

void RecordingPreferenceStore::setInt(const QString &key, qint64 value)
{
    write(key, value);
}

void RecordingPreferenceStore::setDouble(const QString &key, double value)
{
    write(key, value);
}

void RecordingPreferenceStore::setString(const QString &key, const QString &value)
{
    write(key, value);
}

void RecordingPreferenceStore::setStringList(const QString &key, const QStringList &value)
{
    write(key, value);
}

void RecordingPreferenceStore::remove(const QString &key)
{
    // Removal does not go through write(), so it is neither logged nor stopped by failWrites.
    values.remove(key);
}

bool RecordingPreferenceStore::containsKey(const QString &key) const
{
    return values.contains(key);
}

QStringList RecordingPreferenceStore::keys() const
{
    return values.keys();
}

void RecordingPreferenceStore::write(const QString &key, const QVariant &value)
{
    // The throw comes before both containers are touched, so a refused write shows up in neither
    // the log nor the map.
    if (failWrites)
        throw PlatformException(PlatformException::Kind::PlatformError,
                                u"the preference store refused the write"_s);
    // The log keeps repeated writes to one key, while the map below holds just the last value.
    writes.append({key, value});
    values.insert(key, value);
}

// --- LegalDataFolder ----------------------------------------------------------

const QList<LegalDataFolder::Entry> &LegalDataFolder::entries()
{
    static const QList<Entry> list = {
        {u"terms-of-service"_s, u"tos.md"_s},
        {u"privacy-policy"_s, u"privacy-policy.md"_s},
        {u"eula"_s, u"eula.md"_s},
        {u"baa-schedule-a"_s, u"baa-schedule-a.md"_s},
    };
    return list;
}

QString LegalDataFolder::headerLine(const QString &version, const QString &sha256)
{
    // ordered_json keeps version ahead of sha256, where the sorting json type would swap them.
    const nlohmann::ordered_json meta = {{"version", version.toStdString()},
                                         {"sha256", sha256.toStdString()}};
    return u"<!-- legal-document-meta: "_s + QString::fromStdString(meta.dump()) + u" -->"_s;
}

QString LegalDataFolder::stamped(const QString &version, const QString &body)
{
    // The digest covers the UTF-8 body alone, not the header line or the two line breaks after it.
    return headerLine(version, sha256Hex(body.toUtf8())) + u"\n\n"_s + body;
}

QString LegalDataFolder::bodyOf(const QString &slug)
{
    return u"# %1\n\nThe text of %1.\nIt has a second line, and an \u00e9 to be hashed as UTF-8.\n"_s.arg(
        slug);
}

LegalDataFolder::LegalDataFolder()
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    // QFile does not create missing folders, so both levels must exist before the first document
    // is written.
    QDir(m_dir.path()).mkpath(u"assets/legal"_s);
    m_manifest = {{"documents", nlohmann::ordered_json::array()}};
    for (const Entry &entry : entries()) {
        const QString body = bodyOf(entry.slug);
        writeDocument(entry.fileName, stamped(u"2026-12-01"_s, body));
        m_manifest["documents"].push_back(
            {{"slug", entry.slug.toStdString()},
             {"version", "2026-12-01"},
             {"sha256", sha256Hex(body.toUtf8()).toStdString()},
             {"toolkitAsset", ("assets/legal/" + entry.fileName).toStdString()}});
    }
    saveManifest();
}

void LegalDataFolder::writeDocument(const QString &fileName, const QByteArray &bytes)
{
    QFile file(QDir(m_dir.path()).filePath(u"assets/legal/"_s + fileName));
    // Comparing the count catches a short write as well as the -1 of a failed one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a legal document");
}

void LegalDataFolder::writeManifest(const nlohmann::ordered_json &manifest)
{
    writeManifestText(QByteArray::fromStdString(manifest.dump(2)));
}

void LegalDataFolder::writeManifestText(const QByteArray &bytes)
{
    writeDocument(u"legal-documents-manifest.json"_s, bytes);
}

nlohmann::ordered_json &LegalDataFolder::entry(const QString &slug)
{
    for (auto &item : m_manifest["documents"]) {
        // value() throws on an item that is not an object, so the type is tested first. The
        // reference returned points into m_manifest itself.
        if (item.is_object() && item.value("slug", "") == slug.toStdString())
            return item;
    }
    throw std::out_of_range("no manifest entry of that slug");
}

} // namespace np::test
