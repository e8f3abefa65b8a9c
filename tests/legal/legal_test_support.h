#pragma once

#include "platform/preference_store.h"
#include "tests/support/run_task.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace np::test {

// The error a task raised, when it is of type E; a failed expectation
// otherwise (no error, or another type).
template<typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
        ADD_FAILURE() << "expected the call to fail";
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "failed with another error: " << other.what();
    }
    return std::nullopt;
}

// A preference store in memory that remembers every write in order, and can
// be told to refuse writes as a full disk would.
class RecordingPreferenceStore : public PreferenceStore {
public:
    QList<std::pair<QString, QVariant>> writes;
    QMap<QString, QVariant> values;
    bool failWrites = false;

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

private:
    void write(const QString &key, const QVariant &value);
};

// A data folder of its own with the four legal documents and their manifest,
// stamped as a release stamps them. Tests then break one piece at a time.
class LegalDataFolder {
public:
    struct Entry {
        QString slug;
        QString fileName;
    };
    static const QList<Entry> &entries(); // the four documents, in the carried order

    LegalDataFolder();

    QString path() const { return m_dir.path(); }

    // "<!-- legal-document-meta: {"version":…,"sha256":…} -->", an empty line, the body.
    static QString stamped(const QString &version, const QString &body);
    static QString headerLine(const QString &version, const QString &sha256);
    // A standard body of the document of that slug.
    static QString bodyOf(const QString &slug);

    // Writes a file under "assets/legal/".
    void writeDocument(const QString &fileName, const QByteArray &bytes);
    void writeDocument(const QString &fileName, const QString &text)
    {
        writeDocument(fileName, text.toUtf8());
    }
    void writeManifest(const nlohmann::ordered_json &manifest);
    void writeManifestText(const QByteArray &bytes);

    // The manifest as stamped: one entry per document, in order.
    nlohmann::ordered_json manifest() const { return m_manifest; }
    // The manifest entry of a slug, to edit and then save.
    nlohmann::ordered_json &entry(const QString &slug);
    void saveManifest() { writeManifest(m_manifest); }

private:
    QTemporaryDir m_dir;
    nlohmann::ordered_json m_manifest;
};

} // namespace np::test
