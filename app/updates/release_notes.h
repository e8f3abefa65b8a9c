#pragma once

#include "foundation/provider.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace np {

// One heading of a release's notes with its bullets, in the order shown.
struct ReleaseSection {
    QString heading;
    QStringList bullets;
};

// What one release changed, as the About screen and the what's-new dialog show it.
struct ReleaseEntry {
    QString version;   // "0.11.0"
    QString dateLabel; // shown after the version: "August 30, 2026"
    QList<ReleaseSection> sections;
};

// The release notes the application carries, newest first: the first entry
// is the latest release.
class ReleaseNotes {
public:
    explicit ReleaseNotes(QList<ReleaseEntry> entries = {});

    // The carried notes ("assets/release-notes.json" among the data files).
    // Throws std::runtime_error when the file cannot be read and
    // FormatException when it is not a list of releases.
    static ReleaseNotes loadBundled();
    // Throws FormatException naming what is wrong.
    static ReleaseNotes fromJson(QByteArrayView document);

    const QList<ReleaseEntry> &entries() const { return m_entries; }
    // None when there are no notes at all.
    const ReleaseEntry *latest() const;
    // Every entry after the latest, newest first.
    QList<ReleaseEntry> previous() const;

private:
    QList<ReleaseEntry> m_entries;
};

// The carried notes, read once for the whole run. Notes that cannot be read
// are a packaging fault: they read as none, so the screens that show them
// still open.
extern const Provider<ReleaseNotes> releaseNotesProvider;

} // namespace np
