/*
 * Converts a note's JSON sections to narrative text and back. Formatting writes a heading and body
 * for each section that is not blank; parsing walks the text line by line and collects what
 * follows each heading. One scanner does the parsing, and it can be given counts of the
 * heading-like lines a section already holds, as contentHeadingsOf makes them, to tell such lines
 * from real headings.
 */
#include "app/notes/structured_note_parser.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringTokenizer>

#include <algorithm>

namespace np {

namespace {

using namespace Qt::StringLiterals;

const QString kBullet = u"\u2022 "_s;

// The colon must end the line and letters must be plain upper case: "PLAN:" matches, "Plan:" and
// "PLAN: rest" do not. The pattern is built once, at first use.
const QRegularExpression &headerPattern()
{
    static const QRegularExpression pattern(u"^[A-Z0-9 _/]+:$"_s);
    return pattern;
}

// Only the end is trimmed, so a line keeps its indentation. This also removes the carriage return
// left when text with CRLF line ends is split at the line feed.
QStringView trimmedRight(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.first(end);
}

QString toText(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// The text form of a scalar or nested value: strings as they are, others as JSON.
QString textForm(const StructuredNoteParser::Json &value)
{
    if (value.is_string())
        return toText(value.get_ref<const std::string &>());
    return toText(value.dump());
}

// Only null and whitespace strings are blank. An empty array or object is not, so it still gets
// its heading.
bool isBlank(const StructuredNoteParser::Json &value)
{
    return value.is_null() || (value.is_string() && textForm(value).trimmed().isEmpty());
}

// Appends one section. Key "current_meds" with the items "A", " ", null and "B " gives the heading
// "CURRENT MEDS:" and two bullet lines, A and B, then an empty line.
void writeSection(QString &buffer, const QString &key, const StructuredNoteParser::Json &value)
{
    buffer += StructuredNoteParser::formatFieldName(key).toUpper();
    buffer += u":\n"_s;
    if (value.is_array()) {
        QStringList items;
        for (const auto &item : value) {
            if (item.is_null())
                continue;
            QString text = textForm(item).trimmed();
            if (!text.isEmpty())
                items.append(std::move(text));
        }
        // The heading is already in the buffer, so a list with nothing to show leaves the heading
        // alone.
        if (items.isEmpty())
            return;
        for (const QString &item : items) {
            buffer += kBullet;
            buffer += item;
            buffer += u'\n';
        }
        buffer += u'\n';
        return;
    }
    if (value.is_object()) {
        buffer += toText(value.dump(2));
        buffer += u"\n\n"_s;
        return;
    }
    buffer += textForm(value);
    buffer += u"\n\n"_s;
}

} // namespace

// Anything but an object with members gives a null string. The written set keeps a key repeated in
// the order from being printed twice.
QString StructuredNoteParser::formatToText(const Json &structuredData, const QStringList &order)
{
    if (!structuredData.is_object() || structuredData.empty())
        return QString();
    QString buffer;
    QSet<QString> written;
    for (const QString &key : order) {
        const auto found = structuredData.find(key.toStdString());
        if (found == structuredData.end() || isBlank(*found) || written.contains(key))
            continue;
        written.insert(key);
        writeSection(buffer, key, *found);
    }
    // The pointers refer into structuredData, which stays unchanged here, so no value is copied.
    // Ordered keys that were blank are collected again, hence the second blank test below.
    QList<std::pair<QString, const Json *>> rest;
    for (auto it = structuredData.begin(); it != structuredData.end(); ++it) {
        QString key = toText(it.key());
        if (!written.contains(key))
            rest.append({std::move(key), &it.value()});
    }
    // Character codes, as QString compares: upper case before lower case.
    std::sort(rest.begin(), rest.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[key, value] : rest) {
        if (!isBlank(*value))
            writeSection(buffer, key, *value);
    }
    return buffer.trimmed();
}

// Without known counts every heading-like line starts a section. "fine", "PLAN:", "rest" on three
// lines gives subjective "fine" and plan "rest". Values are always strings, so lists and objects
// that were formatted come back as text.
StructuredNoteParser::Json StructuredNoteParser::parseFromText(const QString &text)
{
    Json result = Json::object();
    for (const Section &section : parseSections(text, nullptr))
        result[section.key.toStdString()] = section.text.toStdString();
    return result;
}

QString StructuredNoteParser::formatFieldName(const QString &key)
{
    if (key.trimmed().isEmpty())
        return key;
    // Skipping empty parts guarantees that each word has a first character to raise, and makes
    // "chief__complaint" give "Chief Complaint".
    QStringList words = key.split(u'_', Qt::SkipEmptyParts);
    for (QString &word : words)
        word[0] = word.at(0).toUpper();
    return words.join(u' ');
}

bool StructuredNoteParser::isHeadingLine(QStringView line)
{
    // Most lines do not end in a colon; only those pay for the pattern.
    return line.endsWith(u':') && headerPattern().match(line).hasMatch();
}

QString StructuredNoteParser::headingKey(QStringView line)
{
    const QStringView trimmed = line.trimmed();
    QString key;
    key.reserve(trimmed.size());
    bool inSeparator = false;
    for (const QChar c : trimmed) {
        if (c == u':')
            continue;
        // A run of spaces and slashes gives a single underscore, so "ASSESSMENT / PLAN:" and
        // "ASSESSMENT/PLAN:" name the same key.
        if (c.isSpace() || c == u'/') {
            if (!inSeparator)
                key += u'_';
            inSeparator = true;
            continue;
        }
        inSeparator = false;
        key += c.toLower();
    }
    return key;
}

StructuredNoteParser::HeadingCounts StructuredNoteParser::contentHeadingsOf(const Json &value)
{
    HeadingCounts counts;
    if (!value.is_string())
        return counts;
    const QString text = textForm(value);
    // Lines are split and trimmed just as in parseSections, because the counts are looked up there
    // by the exact line. Text holding "BP:" on two lines gives a count of 2.
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        const QStringView kept = trimmedRight(line);
        if (isHeadingLine(kept))
            ++counts[kept.trimmed().toString()];
    }
    return counts;
}

// If objective is known to hold "BP:" once, then "OBJECTIVE:", "BP:", "120", "BP:", "118" gives
// objective the text "BP:" and "120", and the second "BP:" opens a section bp with "118".
QList<StructuredNoteParser::Section>
StructuredNoteParser::parseSections(const QString &text, const QHash<QString, HeadingCounts> *known)
{
    struct Buffer {
        QString key;
        QString text;
        HeadingCounts contentHeadings;
        const HeadingCounts *known = nullptr;
    };
    QList<Buffer> buffers;
    QHash<QString, qsizetype> indexOf;
    // An index rather than a pointer, as appending to buffers may move them; -1 means no section
    // has been entered.
    qsizetype current = -1;

    const auto enter = [&](const QString &key) {
        const auto found = indexOf.constFind(key);
        if (found != indexOf.constEnd()) {
            current = *found;
            return;
        }
        Buffer buffer{key, QString(), {}, nullptr};
        if (known != nullptr) {
            const auto knownFound = known->constFind(key);
            if (knownFound != known->constEnd() && !knownFound->isEmpty())
                buffer.known = &*knownFound;
        }
        current = buffers.size();
        indexOf.insert(key, current);
        buffers.append(std::move(buffer));
    };

    for (const QStringView rawLine : QStringTokenizer(text, u'\n')) {
        const QStringView line = trimmedRight(rawLine);
        // Empty lines inside a section are kept as paragraph breaks; those before the first
        // section are dropped.
        if (line.isEmpty()) {
            if (current >= 0)
                buffers[current].text += u'\n';
            continue;
        }
        if (isHeadingLine(line)) {
            bool isText = false;
            if (current >= 0 && buffers[current].known != nullptr) {
                Buffer &buffer = buffers[current];
                const QString trimmed = line.trimmed().toString();
                const int allowed = buffer.known->value(trimmed);
                int &met = buffer.contentHeadings[trimmed];
                if (met < allowed) {
                    ++met;
                    isText = true;
                } else if (met == 0) {
                    buffer.contentHeadings.remove(trimmed);
                }
            }
            if (!isText) {
                enter(headingKey(line));
                continue;
            }
        } else if (current < 0) {
            // Text ahead of any heading belongs to subjective, and a later "SUBJECTIVE:" continues
            // it.
            enter(u"subjective"_s);
        }
        QString &buffer = buffers[current].text;
        buffer += line;
        buffer += u'\n';
    }

    QList<Section> sections;
    sections.reserve(buffers.size());
    for (Buffer &buffer : buffers) {
        // A heading with no text under it yields no section.
        QString trimmed = buffer.text.trimmed();
        if (!trimmed.isEmpty())
            sections.append(
                Section{std::move(buffer.key), std::move(trimmed), std::move(buffer.contentHeadings)});
    }
    return sections;
}

} // namespace np
