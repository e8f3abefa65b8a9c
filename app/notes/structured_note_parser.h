#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace np {

// The two conversions between a note's structured data and its narrative
// text, in which each section starts with an upper-case heading line ending
// in a colon.
class StructuredNoteParser {
public:
    using Json = nlohmann::ordered_json;

    StructuredNoteParser() = delete;

    // Sections in `order` first, then the others by key; blank sections are
    // left out.
    static QString formatToText(const Json &structuredData, const QStringList &order);
    // Section key to trimmed text, in the order the sections were first met.
    // A heading met again continues the text already under it.
    static Json parseFromText(const QString &text);
    // The words of a key: "history_present_illness" gives "History Present Illness".
    static QString formatFieldName(const QString &key);

    // Whether a line, trailing whitespace removed, reads as a heading.
    static bool isHeadingLine(QStringView line);
    // The section key a heading line names ("ASSESSMENT/PLAN:" gives "assessment_plan").
    static QString headingKey(QStringView line);

    // Heading-like lines a section's own text holds (each trimmed), as a
    // count per line: "BP:" above a reading is text of that section, not a
    // section of its own.
    using HeadingCounts = QHash<QString, int>;
    // Of a section value as formatted: only text values hold such lines.
    static HeadingCounts contentHeadingsOf(const Json &value);

    struct Section {
        QString key;
        QString text; // trimmed, never empty
        // The heading-like lines read as text of this section.
        HeadingCounts contentHeadings;
    };
    // The parse of parseFromText, but a heading-like line met inside a
    // section whose known text (`known`, by key) holds that line as often as
    // it has been met there so far is read as text of that section. Any
    // further one, and one in any other section, still starts a section.
    static QList<Section> parseSections(const QString &text, const QHash<QString, HeadingCounts> *known);
};

} // namespace np
