/*
 * Parses the bundled release notes into entries and splits them into the latest one and the
 * earlier ones. The document's order is taken as it stands, newest first, with no sorting or
 * version comparison. The provider turns a load failure into empty notes, while loadBundled and
 * fromJson let exceptions through to their caller.
 */
#include "app/updates/release_notes.h"

#include "app/legal/bundled_asset_loader.h"
#include "foundation/json_document.h"
#include "foundation/strict_object.h"

namespace np {

namespace {

constexpr qsizetype kMaxReleases = 500;
constexpr qsizetype kMaxSections = 20;
constexpr qsizetype kMaxBullets = 100;
constexpr qsizetype kMaxText = 1000;
constexpr qsizetype kMaxDocumentBytes = 1024 * 1024;

} // namespace

const Provider<ReleaseNotes> releaseNotesProvider([](Ref &) {
    try {
        return ReleaseNotes::loadBundled();
    } catch (...) {
        return ReleaseNotes();
    }
});

ReleaseNotes::ReleaseNotes(QList<ReleaseEntry> entries)
    : m_entries(std::move(entries))
{
}

ReleaseNotes ReleaseNotes::loadBundled()
{
    return fromJson(BundledAssetLoader::loadString(QStringLiteral("assets/release-notes.json")).toUtf8());
}

ReleaseNotes ReleaseNotes::fromJson(QByteArrayView document)
{
    const nlohmann::ordered_json json = parseJsonDocument(document, kMaxDocumentBytes);
    const StrictObject root(json, {"releases"});
    QList<ReleaseEntry> entries;
    for (const StrictObject &release :
         root.objectArray("releases", kMaxReleases, {"version", "dateLabel", "sections"})) {
        ReleaseEntry entry;
        entry.version = release.string("version", 40, 1);
        entry.dateLabel = release.string("dateLabel", 200, 1);
        for (const StrictObject &section :
             release.objectArray("sections", kMaxSections, {"heading", "bullets"})) {
            entry.sections.append(
                {section.string("heading", 200, 1), section.stringArray("bullets", kMaxBullets, kMaxText)});
        }
        entries.append(std::move(entry));
    }
    return ReleaseNotes(std::move(entries));
}

const ReleaseEntry *ReleaseNotes::latest() const
{
    // Points into m_entries, so it is valid while this object lives unchanged; null when there are
    // no releases.
    return m_entries.isEmpty() ? nullptr : &m_entries.front();
}

QList<ReleaseEntry> ReleaseNotes::previous() const
{
    // Leaves out the entry that latest() returns; with no release or a single one, mid(1) gives an
    // empty list.
    return m_entries.mid(1);
}

} // namespace np
