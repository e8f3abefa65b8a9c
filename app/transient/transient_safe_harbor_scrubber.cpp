/*
 * Replaces identifying parts of one speaker turn by markers and refuses a turn whose identity
 * statement has no name marker after it. The recogniser's spans are checked against the raw text
 * and applied first, then the name after a carried title, and then each detector in turn, working
 * on the text the previous step left. applyTracked makes all these replacements and keeps the
 * provenance records in step with the changing offsets. nextIdentityContext takes the scrubbed
 * text and yields the context that the next turn's scrub needs, so turns have to be handled in
 * spoken order. Offsets are UTF-16 units and ranges exclude their end.
 */
#include "app/transient/transient_safe_harbor_scrubber.h"

#include "app/transient/transient_safe_harbor_patterns.h"
#include "foundation/ecma_pattern.h"
#include "foundation/format_exception.h"

#include <QChar>

#include <algorithm>
#include <set>
#include <vector>

namespace np {

namespace {

// The first pair labels records made from the recogniser's spans, the second pair those made by
// nameAfterBareTitle and the detectors.
const QString kProvider = QStringLiteral("provider");
const QString kProviderSpan = QStringLiteral("provider-span");
const QString kDeterministic = QStringLiteral("deterministic");
const QString kSafeHarbor = QStringLiteral("safe-harbor");

struct Detector {
    QString category;
    EcmaPattern pattern;
};

// Compiled once, on first use, never changed: shared by every scrub.
struct Patterns {
    EcmaPattern identityCue = compile("identityCue");
    EcmaPattern titleCue = compile("titleCue");
    EcmaPattern titleNameCandidate = compile("titleNameCandidate");
    EcmaPattern capitalizedTitleComplement = compile("capitalizedTitleComplement");
    EcmaPattern identityMarker = compile("identityMarker");
    EcmaPattern allIdentityMarkers = compile("allIdentityMarkers");
    EcmaPattern nameCharacter = compile("nameCharacter");
    EcmaPattern trailingLabel = compile("trailingLabel");
    EcmaPattern trailingTitle = compile("trailingTitle");
    EcmaPattern titleOnly = compile("titleOnly");
    EcmaPattern labelOnly = compile("labelOnly");
    EcmaPattern labelSeparator = compile("labelSeparator");
    EcmaPattern lonePossessive = compile("lonePossessive");
    EcmaPattern incompleteName = compile("incompleteName");
    std::vector<Detector> detectors = compileDetectors();

    // The lookup is by text, so a misspelt name is not noticed at build time: it ends the process
    // through qFatal when the patterns are first needed.
    static EcmaPattern compile(const char *name)
    {
        for (const auto &source : transientSafeHarborPatternSources()) {
            if (qstrcmp(source.name, name) == 0)
                return EcmaPattern(QStringView(source.source), source.flags);
        }
        qFatal("unknown scrubber pattern %s", name);
    }

    // Keeps the order of the source list, which is the order in which scrub runs the detectors.
    // Entries without a category are skipped here and reached by name instead.
    static std::vector<Detector> compileDetectors()
    {
        std::vector<Detector> detectors;
        for (const auto &source : transientSafeHarborPatternSources()) {
            if (source.detectorCategory != nullptr)
                detectors.push_back({QString::fromLatin1(source.detectorCategory),
                                     EcmaPattern(QStringView(source.source), source.flags)});
        }
        return detectors;
    }
};

// A function static is initialised once even if several threads make the first call together, and
// the result is const from then on.
const Patterns &patterns()
{
    static const Patterns compiled;
    return compiled;
}

struct Span {
    qsizetype start;
    qsizetype end;
};

struct Replacement {
    qsizetype start;
    qsizetype end;
    QString category;
};

// The records hold offsets into this very text, so the two may only change together. applyTracked
// does that by building a new pair.
struct TrackedText {
    QString text;
    QList<TransientRedactionProvenance> records;
};

// Needs an offset below the text's size. Half a surrogate pair standing alone is returned as it
// is.
char32_t codePointAt(QStringView text, qsizetype offset)
{
    const char16_t unit = text[offset].unicode();
    if (QChar::isHighSurrogate(unit) && offset + 1 < text.size()
        && QChar::isLowSurrogate(text[offset + 1].unicode()))
        return QChar::surrogateToUcs4(unit, text[offset + 1].unicode());
    return unit;
}

// The mirror of codePointAt for the character that ends at the offset, which must be at least 1.
char32_t codePointBefore(QStringView text, qsizetype offset)
{
    const char16_t unit = text[offset - 1].unicode();
    if (QChar::isLowSurrogate(unit) && offset >= 2 && QChar::isHighSurrogate(text[offset - 2].unicode()))
        return QChar::surrogateToUcs4(text[offset - 2].unicode(), unit);
    return unit;
}

// The pattern tests strings, so the code point is written back as one or two UTF-16 units first.
// Digits, dashes and apostrophes count as name characters too, along with letters and combining
// marks.
bool isNameCharacter(char32_t c)
{
    char16_t units[2];
    qsizetype length = 1;
    if (QChar::requiresSurrogates(c)) {
        units[0] = QChar::highSurrogate(c);
        units[1] = QChar::lowSurrogate(c);
        length = 2;
    } else {
        units[0] = char16_t(c);
    }
    return patterns().nameCharacter.test(QStringView(units, length));
}

// False only between the two halves of a surrogate pair, where a cut would leave broken text on
// both sides.
bool isScalarBoundary(QStringView text, qsizetype offset)
{
    if (offset <= 0 || offset >= text.size())
        return true;
    return !(QChar::isHighSurrogate(text[offset - 1].unicode())
             && QChar::isLowSurrogate(text[offset].unicode()));
}

// An offset fails only when name characters stand on both sides of it. In "Anne-Marie" offset 4 is
// no boundary, because the dash belongs to the name, while in "Smith, yes" offset 5 is one.
bool isNameBoundary(QStringView text, qsizetype offset)
{
    if (offset <= 0 || offset >= text.size())
        return true;
    return !(isNameCharacter(codePointBefore(text, offset)) && isNameCharacter(codePointAt(text, offset)));
}

QString trimmed(QStringView text)
{
    return ecmaTrimmed(text).toString();
}

bool isBareTitle(const QString &context)
{
    return patterns().titleOnly.test(ecmaTrimmed(context));
}

// Every identity cue of a text, in order of start. A title counts only when
// a name, a capitalised word or a name marker follows it, or when it ends the
// text with a ":" or "=" after it.
std::vector<Span> identityCues(QStringView text)
{
    const Patterns &p = patterns();
    std::vector<Span> cues;
    for (const auto &match : p.identityCue.findAll(text))
        cues.push_back({match.start, match.end});
    for (const auto &match : p.titleCue.findAll(text)) {
        // The cue has already taken the spaces after the title, so the anchored patterns look
        // straight at the next word: "Dr. Smith" passes, "Mr. and" does not.
        const QStringView rest = text.sliced(match.end);
        const bool passes =
            rest.isEmpty() ? !p.titleOnly.test(ecmaTrimmed(text.sliced(match.start, match.end - match.start)))
                           : p.titleNameCandidate.test(rest) || p.capitalizedTitleComplement.test(rest)
                                 || p.identityMarker.test(rest);
        if (passes)
            cues.push_back({match.start, match.end});
    }
    // Two searches filled the list one after the other, so it has to be put in text order again.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const Span &a, const Span &b) { return a.start < b.start; });
    return cues;
}

// Tells whether a cue at the very end may stand without a name, since the next turn can still
// supply it. "My name:" and "Dr." qualify. "My name is" does not, as labelOnly wants a colon or
// equals sign right after the word name, so a turn ending that way is refused.
bool isTrailingFiniteCue(QStringView text, const Span &cue)
{
    if (cue.end != text.size())
        return false;
    const QStringView words = ecmaTrimmed(text.sliced(cue.start, cue.end - cue.start));
    return patterns().titleOnly.test(words) || patterns().labelOnly.test(words);
}

// Brings a recogniser's category into the form used inside a marker: " phone-number " becomes
// PHONE_NUMBER, and "--" leaves nothing and becomes UNKNOWN.
QString safeCategory(const QString &category)
{
    const QString upper = trimmed(category).toUpper();
    QString out;
    out.reserve(upper.size());
    for (QChar c : upper) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        const QChar next = kept ? c : QChar(u'_');
        // Collapsing runs here means that at most one underscore can remain at either end, which
        // is why a single removal on each side is enough below.
        if (next == u'_' && out.endsWith(u'_'))
            continue;
        out.append(next);
    }
    if (out.startsWith(u'_'))
        out.remove(0, 1);
    if (out.endsWith(u'_'))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("UNKNOWN") : out;
}

bool isFullStopOrSpace(char16_t c)
{
    return c == u'.' || c == u'!' || c == u'?' || isEcmaWhiteSpace(c);
}

// Rewrites the text with a marker for each replacement and returns it with adjusted records.
// Offsets in the replacements refer to the text passed in, so matches found in an earlier state of
// the text cannot be used. The list is taken by value because it is sorted and emptied here.
TrackedText applyTracked(const TrackedText &tracked, std::vector<Replacement> replacements,
                         const QString &origin, const QString &rule)
{
    if (replacements.empty())
        return tracked;
    std::stable_sort(replacements.begin(), replacements.end(),
                     [](const Replacement &a, const Replacement &b) { return a.start < b.start; });
    std::vector<Replacement> merged;
    for (auto &replacement : replacements) {
        // Overlapping ranges become one marker, while ranges that merely touch stay two. NAME at 0
        // to 6 and DATE at 4 to 9 merge into PHI at 0 to 9; had the second begun at 6, both would
        // keep their category.
        if (!merged.empty() && replacement.start < merged.back().end) {
            Replacement &previous = merged.back();
            previous.end = std::max(previous.end, replacement.end);
            if (previous.category != replacement.category)
                previous.category = QStringLiteral("PHI");
            continue;
        }
        merged.push_back(std::move(replacement));
    }

    const QString &old = tracked.text;
    const auto &oldRecords = tracked.records; // in text order, never overlapping
    // Where the first and last characters that matter for the edge flags sit,
    // so that each flag is a comparison instead of a scan.
    qsizetype firstNonSpace = 0;
    while (firstNonSpace < old.size() && isEcmaWhiteSpace(old[firstNonSpace].unicode()))
        ++firstNonSpace;
    qsizetype lastSignificantEnd = old.size();
    while (lastSignificantEnd > 0 && isFullStopOrSpace(old[lastSignificantEnd - 1].unicode()))
        --lastSignificantEnd;

    TrackedText next;
    next.text.reserve(old.size() + qsizetype(merged.size()) * 24);
    qsizetype cursor = 0;
    qsizetype carried = 0; // old records before this index are carried or collected
    // Copies the untouched text up to the offset and moves the records that lie in it. The shift
    // has to be taken before the text is appended: after a 4-unit name at the start became the 15
    // units of "[REDACTED_NAME]", it is 15 - 4 = 11, and a record at 9 to 24 moves to 20 to 35.
    const auto retain = [&](qsizetype offset) {
        const qsizetype shift = next.text.size() - cursor;
        while (carried < oldRecords.size() && oldRecords[carried].end <= offset) {
            const auto &record = oldRecords[carried++];
            // This record began inside a range already replaced and reached beyond it. The new
            // marker's record has taken over its flags, so it is dropped and only its remaining
            // text is copied.
            if (record.start < cursor)
                continue;
            TransientRedactionProvenance moved = record;
            moved.start += shift;
            moved.end += shift;
            next.records.push_back(std::move(moved));
        }
        next.text.append(QStringView(old).sliced(cursor, offset - cursor));
        cursor = offset;
    };

    for (const auto &replacement : merged) {
        retain(replacement.start);
        TransientRedactionProvenance record;
        record.category = replacement.category;
        record.origin = origin;
        record.rule = rule;
        // A marker that swallows earlier markers inherits their flags, otherwise what they
        // recorded would be lost with them.
        for (qsizetype i = carried; i < oldRecords.size() && oldRecords[i].start < replacement.end; ++i) {
            const auto &absorbed = oldRecords[i];
            if (absorbed.end <= replacement.start)
                continue;
            record.consumedCue = record.consumedCue || absorbed.consumedCue;
            record.touchesStart = record.touchesStart || absorbed.touchesStart;
            record.touchesEnd = record.touchesEnd || absorbed.touchesEnd;
            // An old marker covered only in part leaves a fragment in the text, so the new record
            // is flagged. The geography pattern can cause this, since its tail stops after a fixed
            // number of units even inside a marker.
            record.unresolved = record.unresolved || absorbed.unresolved || absorbed.start < replacement.start
                                || absorbed.end > replacement.end;
        }
        while (carried < oldRecords.size() && oldRecords[carried].end <= replacement.end)
            ++carried;
        // The replaced text may hold a cue itself: the geography detector takes "City is Troy and
        // my name is [REDACTED_NAME]" whole, and the record must show that the statement went with
        // it.
        if (!identityCues(QStringView(old).sliced(replacement.start, replacement.end - replacement.start))
                 .empty())
            record.consumedCue = true;
        if (replacement.start <= firstNonSpace)
            record.touchesStart = true;
        // Closing punctuation and spaces do not count: in "Call Jane." the last significant end is
        // 9, so a name at 5 to 9 touches the end.
        if (replacement.end >= lastSignificantEnd)
            record.touchesEnd = true;
        record.start = next.text.size();
        next.text.append(u"[REDACTED_");
        next.text.append(replacement.category);
        next.text.append(u']');
        record.end = next.text.size();
        next.records.push_back(std::move(record));
        cursor = replacement.end;
    }
    // Copies the tail after the last marker along with the records still waiting there.
    retain(old.size());
    return next;
}

// `cues` are the text's identity cues when the caller has them already.
void assertIdentityComplements(QStringView text, const std::vector<Span> *cues = nullptr)
{
    const Patterns &p = patterns();
    // A name marker directly against a name character, as in "Mc[REDACTED_NAME]", means that part
    // of the name is still readable beside it.
    for (const auto &marker : p.allIdentityMarkers.findAll(text)) {
        if ((marker.start > 0 && isNameCharacter(codePointBefore(text, marker.start)))
            || (marker.end < text.size() && isNameCharacter(codePointAt(text, marker.end))))
            throw FormatException(QStringLiteral("Identity marker splits an identifier"));
    }
    // Cues handed in must come from this same text, because their offsets are used on it
    // unchecked.
    const std::vector<Span> found = cues ? std::vector<Span>{} : identityCues(text);
    for (const auto &cue : cues ? *cues : found) {
        if (isTrailingFiniteCue(text, cue))
            continue;
        // The pattern is anchored, so the marker has to begin exactly at the cue's end. "My name
        // is Jane [REDACTED_NAME]" is refused.
        const auto marker = p.identityMarker.find(text.sliced(cue.end));
        if (!marker)
            throw FormatException(QStringLiteral("Explicit identity lacks a bounded name"));
        const qsizetype markerEnd = cue.end + marker->end;
        if (markerEnd < text.size() && isNameCharacter(codePointAt(text, markerEnd)))
            throw FormatException(QStringLiteral("Explicit identity lacks a bounded name"));
    }
}

// The identity context prefixed to a turn, unless it is empty or a bare
// title: a title is never part of the sentence that follows it.
QString joinedWithContext(const QString &context, const QString &text)
{
    if (context.isEmpty() || isBareTitle(context))
        return text;
    return context + u' ' + text;
}

// Ranges that only touch do not overlap. The checks in scrub depend on this, since a name starts
// at the very offset where its cue ends.
bool overlaps(qsizetype aStart, qsizetype aEnd, qsizetype bStart, qsizetype bEnd)
{
    return aStart < bEnd && bStart < aEnd;
}

// PHI is included because a merge of unlike spans gets that category, and its marker still
// satisfies a cue in assertIdentityComplements.
bool isIdentityCategory(const QString &category)
{
    return category == u"NAME" || category == u"PHI";
}

// After a turn that ended with a bare title ("... I saw Dr."), the name is
// the next turn's opening word. The title is not prepended (it would make a
// cue that only provider evidence could satisfy, and the recogniser often
// gives none), so without this the name would be sent as spoken. A
// capitalised opening word is redacted as a name unless the recogniser
// already gave it a category of its own.
std::optional<Replacement> nameAfterBareTitle(const QString &context, const QString &text,
                                              const std::vector<Replacement> &provider)
{
    if (context.isEmpty() || !isBareTitle(context))
        return std::nullopt;
    qsizetype start = 0;
    while (start < text.size() && isEcmaWhiteSpace(text[start].unicode()))
        ++start;
    if (start >= text.size() || !patterns().capitalizedTitleComplement.test(QStringView(text).sliced(start)))
        return std::nullopt;
    // A turn that opens with a cue of its own ("My name is ...") is held to
    // that cue's rule instead.
    for (const auto &cue : identityCues(text)) {
        if (cue.start == start)
            return std::nullopt;
    }
    // Takes the whole first word with its dashes and apostrophes, stepping over surrogate pairs as
    // one: after "Dr.", the turn "Smith-Jones called" gives 0 to 11.
    qsizetype end = start;
    while (end < text.size() && isNameCharacter(codePointAt(text, end)))
        end += QChar::requiresSurrogates(codePointAt(text, end)) ? 2 : 1;
    for (const auto &span : provider) {
        if (overlaps(span.start, span.end, start, end))
            return std::nullopt;
    }
    return Replacement{start, end, QStringLiteral("NAME")};
}

} // namespace

// The context serves for checking and for the name after a title; it does not become part of the
// returned text. Any refusal is thrown before a result exists, so a caller gets either a complete
// result or none.
TransientSafeHarborResult TransientSafeHarborScrubber::scrub(const QList<DictationPhiSpan> &spans,
                                                             const QString &identityContext,
                                                             const QString &text) const
{
    if (ecmaTrimmed(text).isEmpty())
        throw FormatException(QStringLiteral("A final transcript segment is required"));

    std::set<QString> categories;
    std::vector<Replacement> provider;
    const std::vector<Span> turnCues = identityCues(text);
    for (const auto &span : spans) {
        // An empty or reversed span is refused like one beyond the text, and this check comes
        // before the offsets are used to look at characters.
        if (span.startOffset < 0 || span.startOffset >= span.endOffset || span.endOffset > text.size())
            throw FormatException(QStringLiteral("AWS PHI span is outside transcript text"));
        const qsizetype start = qsizetype(span.startOffset), end = qsizetype(span.endOffset);
        const QString category = safeCategory(span.category);
        // A marker over the cue would hide the statement from the later checks: a span over all of
        // "My name is Jane" is refused, one over "Jane" is accepted.
        for (const auto &cue : turnCues) {
            if (overlaps(cue.start, cue.end, start, end))
                throw FormatException(QStringLiteral("AWS PHI span consumes an identity cue"));
        }
        // No span may cut a surrogate pair, but only NAME and PHI must also cover whole names:
        // NAME over "Ann" in "Anne" is refused.
        if (!isScalarBoundary(text, start) || !isScalarBoundary(text, end)
            || (isIdentityCategory(category) && (!isNameBoundary(text, start) || !isNameBoundary(text, end))))
            throw FormatException(QStringLiteral("AWS PHI span splits an identifier"));
        categories.insert(category);
        provider.push_back({start, end, category});
    }

    const QString checked = joinedWithContext(identityContext, text);
    // Cues can span the turn break. With context "My" and text "name is Jane", the joined cue ends
    // at 11 and the prefix is 3, so a span starting at 8 in the turn lines up with it.
    const qsizetype prefix = checked.size() - text.size();
    const std::vector<Span> checkedCues = prefix == 0 ? turnCues : identityCues(checked);
    for (const auto &cue : checkedCues) {
        for (const auto &replacement : provider) {
            if (overlaps(cue.start, cue.end, replacement.start + prefix, replacement.end + prefix))
                throw FormatException(QStringLiteral("AWS PHI span consumes an identity cue"));
        }
        if (isTrailingFiniteCue(checked, cue))
            continue;
        if (patterns().identityMarker.test(QStringView(checked).sliced(cue.end)))
            continue;
        // The span has to start exactly at the cue's end and be of an identity category; a name
        // found further on does not count.
        const bool evidenced =
            std::any_of(provider.begin(), provider.end(), [&](const Replacement &replacement) {
                return isIdentityCategory(replacement.category) && replacement.start + prefix == cue.end;
            });
        if (!evidenced)
            throw FormatException(QStringLiteral("Explicit identity lacks bounded provider evidence"));
    }

    // This has to be the first replacement, since the recogniser's offsets refer to the text as
    // spoken.
    TrackedText tracked = applyTracked(TrackedText{text, {}}, provider, kProvider, kProviderSpan);
    // Nothing of the recogniser's lies on or before the opening word when
    // this applies, so its offsets are the same in the tracked text.
    if (const auto name = nameAfterBareTitle(identityContext, text, provider)) {
        categories.insert(name->category);
        tracked = applyTracked(tracked, {*name}, kDeterministic, kSafeHarbor);
    }
    // The cues found at the start still fit only if nothing was replaced, which an empty record
    // list shows. Otherwise they are searched again in the changed text.
    assertIdentityComplements(tracked.text, tracked.records.isEmpty() ? &turnCues : nullptr);

    for (const auto &detector : patterns().detectors) {
        std::vector<Replacement> found;
        // Taken afresh for each detector, because the assignment at the end of the loop replaces
        // the text this view points into.
        const QStringView current(tracked.text);
        for (const auto &match : detector.pattern.findAll(current)) {
            qsizetype end = match.end;
            // Patterns count UTF-16 units, so a bounded tail can stop between
            // the halves of a character; the marker takes the whole of it.
            if (end > 0 && end < current.size() && QChar::isHighSurrogate(current[end - 1].unicode())
                && QChar::isLowSurrogate(current[end].unicode()))
                ++end;
            found.push_back({match.start, end, detector.category});
        }
        if (found.empty())
            continue;
        categories.insert(detector.category);
        tracked = applyTracked(tracked, std::move(found), kDeterministic, kSafeHarbor);
    }

    // Records count from the untrimmed text, so they move back by the leading spaces: with two of
    // them, a marker at 2 to 17 ends up at 0 to 15. Spaces cut from the end change no offset.
    qsizetype leading = 0;
    while (leading < tracked.text.size() && isEcmaWhiteSpace(tracked.text[leading].unicode()))
        ++leading;
    TransientSafeHarborResult result;
    result.text = trimmed(tracked.text);
    for (auto record : tracked.records) {
        record.start -= leading;
        record.end -= leading;
        result.redactions.push_back(std::move(record));
    }
    for (const auto &category : categories)
        result.categories.push_back(category);
    return result;
}

// Expects the text after scrubbing, because the joined text must pass the identity check first and
// a cue followed by a spoken name would throw. A closing title is tried before a closing label,
// and a lone possessive last.
QString TransientSafeHarborScrubber::nextIdentityContext(const QString &identityContext,
                                                         const QString &scrubbedText) const
{
    const Patterns &p = patterns();
    const QString joined = joinedWithContext(identityContext, scrubbedText);
    assertIdentityComplements(joined);
    if (const auto title = p.trailingTitle.find(joined))
        return trimmed(QStringView(joined).sliced(title->start, title->end - title->start));
    if (const auto label = p.trailingLabel.find(joined)) {
        const QString words = trimmed(QStringView(joined).sliced(label->start, label->end - label->start));
        // Both separators, and any spaces before them, come out as one form: "Patient name =" is
        // carried as "Patient name:".
        const auto separator = p.labelSeparator.find(words);
        return separator ? words.first(separator->start) + u':' : words;
    }
    // Isolates the last clause by dropping closing stops and spaces and walking back to the
    // previous stop, semicolon or line break. "Pain is better. My" gives "My", which is carried,
    // whereas "Ask about my" is a longer clause and gives an empty context.
    qsizetype end = joined.size();
    while (end > 0 && isFullStopOrSpace(joined[end - 1].unicode()))
        --end;
    qsizetype start = end;
    while (start > 0) {
        const char16_t c = joined[start - 1].unicode();
        if (c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u'\n' || c == u'\r')
            break;
        --start;
    }
    const QString last = trimmed(QStringView(joined).sliced(start, end - start));
    return p.lonePossessive.test(last) ? last : QString();
}

QString TransientSafeHarborScrubber::identityCueForContext(const QString &identityContext) const
{
    // Spacing, apostrophe style and letter case are levelled before the comparison, so a context
    // with a curly apostrophe and two spaces still equals "patient's name". A context that matches
    // no known cue is refused.
    QString normalised;
    normalised.reserve(identityContext.size());
    bool inSpace = false;
    for (QChar c : identityContext) {
        if (isEcmaWhiteSpace(c.unicode())) {
            if (!inSpace)
                normalised.append(u' ');
            inSpace = true;
            continue;
        }
        inSpace = false;
        normalised.append(c == QChar(0x2019) ? QChar(u'\'') : c);
    }
    normalised = trimmed(normalised).toLower();
    for (const auto &cue : transientIdentityCues()) {
        if (QString::fromLatin1(cue.displayText).toLower() == normalised)
            return QString::fromLatin1(cue.key);
    }
    throw FormatException(QStringLiteral("Capture identity context is invalid"));
}

bool TransientSafeHarborScrubber::hasIncompleteIdentity(const QString &identityContext) const
{
    const Patterns &p = patterns();
    // The first pattern accepts a context ending in the word name, such as "My name", and the
    // second the form with a separator, "My name:". A bare title or a lone "my" gives false.
    return p.incompleteName.test(identityContext) || p.labelOnly.test(ecmaTrimmed(identityContext));
}

} // namespace np
