#pragma once

#include <QString>
#include <QStringList>

namespace np {

// The section vocabulary of structured notes: which sections a note of an
// intent shows and in what order, their labels, and which are edited as lists.
class NoteFieldConfig {
public:
    NoteFieldConfig() = delete;

    // The intent's own sections first, then every other canonical section.
    static QStringList sectionOrderForIntent(const QString &intent);
    static QString normalizeIntent(const QString &intent);
    // The label of a section key on screens ("History Present Illness").
    static QString fieldDisplayName(const QString &key);
    // Exact, case-sensitive: only the canonical keys are list sections.
    static bool isListField(const QString &key);
};

} // namespace np
