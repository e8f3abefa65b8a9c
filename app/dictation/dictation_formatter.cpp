/*
 * Renders the final segments of a dictation into one draft text, in a single pass and in their
 * given order. The list is validated as a whole first, so a bad segment throws before anything is
 * rendered. Each segment then becomes a gap note, the breaks or heading of a spoken cue, or plain
 * text, and marks record the gaps, the cues and the doubtful words. Mark positions are taken from
 * the length of the growing text, so they hold only because text is appended and never changed
 * further back.
 */
#include "app/dictation/dictation_formatter.h"

#include "foundation/format_exception.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace np {

namespace {

// Throws FormatException at the first broken rule. Mark ids are built from result ids, so a
// repeated result id would make marks ambiguous for lookups by id.
void validateSegments(const QList<DictationFinalSegment> &segments)
{
    QSet<QString> seen;
    seen.reserve(segments.size());
    std::optional<int> previousSequenceNo;
    for (const auto &segment : segments) {
        if (segment.resultId.isEmpty() || seen.contains(segment.resultId))
            throw FormatException(u"Final dictation result IDs must be unique"_s);
        seen.insert(segment.resultId);
        // Sequence numbers must rise but may skip: 1, 4, 5 passes, while 1, 1 and 2, 1 throw. The
        // first may be any number.
        if (previousSequenceNo && segment.sequenceNo <= *previousSequenceNo)
            throw FormatException(u"Final dictation segments must be strictly ordered"_s);
        previousSequenceNo = segment.sequenceNo;
        // A segment of zero length is allowed, and times are not compared between segments.
        if (segment.startMs < 0 || segment.endMs < segment.startMs)
            throw FormatException(u"Final dictation segment timing is invalid"_s);
        if (segment.gap && !segment.text.isEmpty())
            throw FormatException(u"A dictation gap cannot contain text"_s);
        if (!segment.gap && segment.text.isEmpty())
            throw FormatException(u"A final dictation segment cannot be empty"_s);
        if (segment.gap && !segment.items.isEmpty())
            throw FormatException(u"A dictation gap cannot carry confidence"_s);
        for (const auto &item : segment.items) {
            // A missing confidence is valid and is treated as uncertain when rendering; NaN and
            // infinity are refused.
            const bool confidenceValid =
                !item.confidence
                || (std::isfinite(*item.confidence) && *item.confidence >= 0 && *item.confidence <= 1);
            // Ranges are half-open and may not be empty. These bounds keep the later marks inside
            // the text of their own segment.
            if (item.startOffset < 0 || item.startOffset >= item.endOffset
                || item.endOffset > segment.text.size() || !confidenceValid)
                throw FormatException(u"A final dictation confidence item is invalid"_s);
        }
    }
}

// mm:ss.mmm; the minutes grow past two digits when they must.
QString clock(qint64 ms)
{
    // 61005 ms gives 01:01.005, and 6000000 ms gives 100:00.000, because 2 is a minimum width.
    return u"%1:%2.%3"_s.arg(ms / 60000, 2, 10, QChar(u'0'))
        .arg(ms / 1000 % 60, 2, 10, QChar(u'0'))
        .arg(ms % 1000, 3, 10, QChar(u'0'));
}

struct Cue {
    enum class Kind { newParagraph, newLine, nextSection } kind;
    // Only read when the kind is nextSection; for the other kinds the default has no meaning.
    DictationSectionType section = DictationSectionType::chiefComplaint;
};

// Counts straight and curly marks, single and double. An apostrophe is one of them, so an
// utterance containing one is never taken as a cue.
bool hasQuotationMark(const QString &text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
        case u'\'':
        case 0x201C:
        case 0x201D:
        case 0x2018:
        case 0x2019:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Words of a–z only, lower case, with a leading "system" (the wake word
// some clinicians say first) dropped.
QString cuePhrase(const QString &text)
{
    // Everything but a letter only separates words, so "New paragraph." and "new, paragraph" both
    // give "new paragraph". Only one leading "system" is dropped.
    const QString lower = text.toLower();
    QStringList words;
    QString word;
    for (const QChar c : lower) {
        if (c >= u'a' && c <= u'z') {
            word.append(c);
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.append(word);
    if (!words.isEmpty() && words.front() == u"system"_s)
        words.removeFirst();
    return words.join(u' ');
}

// The longest phrase any cue can have.
qsizetype longestCuePhrase()
{
    // The longer spoken form of the assessment section is accepted besides the listed names, so it
    // has to count here too. If this came out too short, matchCue() would reject a real cue.
    qsizetype longest = u"assessment and plan"_s.size();
    for (int i = 0; i < kDictationSectionTypeCount; ++i)
        longest = std::max(longest, spokenName(DictationSectionType(i)).size());
    return u"next section "_s.size() + longest;
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The length cuePhrase() gives an ASCII text, counted without copying; none
// for a text with other characters, whose lower case may hold more letters.
std::optional<qsizetype> asciiCuePhraseLength(QStringView text)
{
    qsizetype length = 0;
    qsizetype words = 0;
    qsizetype firstWordEnd = -1;
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 0x7F)
            return std::nullopt;
        if (isAsciiLetter(c)) {
            if (!inWord) {
                // Counts the single space that cuePhrase() puts between two words, whatever
                // separated them in the text.
                length += words == 0 ? 0 : 1;
                ++words;
                inWord = true;
            }
            ++length;
        } else if (inWord) {
            inWord = false;
            if (words == 1)
                firstWordEnd = i;
        }
    }
    if (words == 0)
        return 0;
    // The text ended inside its first word, so no separator has set the end.
    if (firstWordEnd < 0)
        firstWordEnd = text.size();
    qsizetype firstStart = 0;
    while (!isAsciiLetter(text[firstStart].unicode()))
        ++firstStart;
    // "System, new line." counts 15, then loses 7 for the word and its space, leaving the 8 of
    // "new line". When "system" stands alone there is no space to take off, so it loses 6.
    if (text.sliced(firstStart, firstWordEnd - firstStart).compare(u"system", Qt::CaseInsensitive) == 0)
        length -= words == 1 ? 6 : 7;
    return length;
}

// Only a whole utterance is a cue: said inside a sentence, or quoted, the
// words are text.
std::optional<Cue> matchCue(const QString &text)
{
    if (hasQuotationMark(text))
        return std::nullopt;
    // Most utterances are sentences, far longer than any cue: they are told
    // apart before anything is copied, so rendering stays a single pass.
    static const qsizetype kLongestCuePhrase = longestCuePhrase();
    // With non-ASCII text there is no length, and the full comparison below decides.
    if (const auto length = asciiCuePhraseLength(text); length && *length > kLongestCuePhrase)
        return std::nullopt;
    const QString phrase = cuePhrase(text);
    if (phrase == u"new paragraph"_s)
        return Cue{Cue::Kind::newParagraph};
    if (phrase == u"new line"_s || phrase == u"newline"_s)
        return Cue{Cue::Kind::newLine};
    static constexpr QStringView kNextSection = u"next section ";
    if (!phrase.startsWith(kNextSection))
        return std::nullopt;
    // The name must match in full: an unknown section, or further words after a known one, leaves
    // the utterance as ordinary text.
    QString name = phrase.mid(kNextSection.size());
    if (name == u"assessment and plan"_s)
        name = spokenName(DictationSectionType::assessmentPlan);
    for (int i = 0; i < kDictationSectionTypeCount; ++i) {
        const auto section = DictationSectionType(i);
        if (spokenName(section) == name)
            return Cue{Cue::Kind::nextSection, section};
    }
    return std::nullopt;
}

// Keeps both the words as spoken and the text inserted for them, which is what revertCue() needs
// to check the range and restore the words. `start` must be the draft's length before the
// insertion. In an empty draft a paragraph or line cue inserts nothing, and its mark has zero
// width.
DictationDraftMark cueMark(const DictationFinalSegment &segment, const Cue &cue, qint64 start,
                           const QString &inserted)
{
    QString label;
    switch (cue.kind) {
    case Cue::Kind::newParagraph:
        label = u"New paragraph"_s;
        break;
    case Cue::Kind::newLine:
        label = u"New line"_s;
        break;
    case Cue::Kind::nextSection:
        label = u"Next section: "_s + title(cue.section);
        break;
    }
    return {segment.resultId + u":cue"_s,
            DictationDraftMarkType::cue,
            segment.resultId,
            start,
            start + inserted.size(),
            segment.text,
            inserted,
            label,
            std::nullopt};
}

// What a cue puts into the draft: nothing breaks an empty draft.
QString cueText(const Cue &cue, bool draftEmpty)
{
    // Breaks are added without looking at how the draft ends, so two paragraph cues in a row give
    // four line breaks.
    switch (cue.kind) {
    case Cue::Kind::newParagraph:
        return draftEmpty ? QString() : u"\n\n"_s;
    case Cue::Kind::newLine:
        return draftEmpty ? QString() : u"\n"_s;
    case Cue::Kind::nextSection:
        return (draftEmpty ? QString() : u"\n\n"_s) + title(cue.section) + u":\n"_s;
    }
    return {};
}

// The text must not be empty, as back() needs a last character; format() tests that first.
bool endsInWhiteSpace(const QString &text)
{
    const QChar last = text.back();
    return last == u' ' || last == u'\t' || last == u'\n' || last == u'\r';
}

} // namespace

DictationFormatter::DictationFormatter(bool spokenCuesEnabled)
    : m_spokenCuesEnabled(spokenCuesEnabled)
{
}

DictationFormattedDraft DictationFormatter::format(const QList<DictationFinalSegment> &segments) const
{
    validateSegments(segments);

    QString text;
    qsizetype expected = 0;
    // Only an estimate for reserving memory, with 64 standing in for a gap note; the text may
    // still outgrow it.
    for (const auto &segment : segments)
        expected += segment.gap ? 64 : segment.text.size() + 1;
    text.reserve(expected);
    QList<DictationDraftMark> marks;
    for (const auto &segment : segments) {
        if (segment.gap) {
            const bool interrupted = segment.resultId.startsWith(u"client-crash-"_s);
            const QString note = interrupted ? u"[Audio may be missing after an interrupted session at "_s
                                                   + clock(segment.startMs) + u"]"_s
                                             : u"[Audio missing "_s + clock(segment.startMs) + u"–"_s
                                                   + clock(segment.endMs) + u"]"_s;
            // Taken before the leading breaks are added, so the mark covers them along with the
            // note and the breaks after it.
            const qint64 start = text.size();
            // After another gap the draft already ends in a blank line, so none is added.
            if (!text.isEmpty() && !text.endsWith(u"\n\n"_s))
                text.append(u"\n\n"_s);
            text.append(note).append(u"\n\n"_s);
            const QString label =
                interrupted ? u"Interrupted-session audio gap at "_s + clock(segment.startMs)
                            : u"Audio gap "_s + clock(segment.startMs) + u"–"_s + clock(segment.endMs);
            marks.append({segment.resultId + u":gap"_s, DictationDraftMarkType::gap, segment.resultId, start,
                          text.size(), QString(), text.mid(start), label, std::nullopt});
            continue;
        }
        if (m_spokenCuesEnabled) {
            // A recognized cue leaves its words out of the draft, and its confidence items produce
            // no marks.
            if (const auto cue = matchCue(segment.text)) {
                const QString inserted = cueText(*cue, text.isEmpty());
                marks.append(cueMark(segment, *cue, text.size(), inserted));
                text.append(inserted);
                continue;
            }
        }
        if (!text.isEmpty() && !endsInWhiteSpace(text))
            text.append(u' ');
        // Must follow the joining space, since item offsets count from the segment's own first
        // character. After "Hi." the space makes this 4, and an item at 0 to 5 is marked at 4 to
        // 9.
        const qint64 offset = text.size();
        text.append(segment.text);
        for (qsizetype index = 0; index < segment.items.size(); ++index) {
            const auto &item = segment.items[index];
            // A confidence equal to the threshold needs no mark; a missing one gets a mark.
            if (item.type != u"pronunciation"_s || (item.confidence && *item.confidence >= kReviewConfidence))
                continue;
            const QString label =
                item.confidence ? u"Low confidence %1%"_s.arg(qint64(std::round(*item.confidence * 100)))
                                : u"Confidence unavailable"_s;
            // The id uses the item's place in the segment's list, not a count of marks, so skipped
            // items leave holes in the numbering.
            marks.append({segment.resultId + u":confidence:"_s + QString::number(index),
                          DictationDraftMarkType::lowConfidence, segment.resultId, offset + item.startOffset,
                          offset + item.endOffset, QString(), QString(), label, item.confidence});
        }
    }
    return {QString::fromLatin1(kFormatterVersion), text, marks};
}

} // namespace np
