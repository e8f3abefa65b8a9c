#pragma once

#include <QString>

namespace np {

// Reads the text files the application carries among its data files by their
// asset path ("assets/legal/eula.md", under AppConfig::dataDir()). A text once
// read stays in memory for the rest of the run: what the user was shown and
// what the application hashes must not change under it when the files do.
class BundledAssetLoader {
public:
    BundledAssetLoader() = delete;

    // Carried texts are small; anything bigger is a packaging fault.
    static constexpr qint64 maxTextBytes = 4 * 1024 * 1024;

    // The file's UTF-8 text. Throws std::runtime_error when the path leaves
    // the data folder, or the file is missing, unreadable or too big.
    static QString loadString(const QString &assetPath);

    // Forgets every text read so far (tests that swap the data folder).
    static void clearCache();
};

} // namespace np
