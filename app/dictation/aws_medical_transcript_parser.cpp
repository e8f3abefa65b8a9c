/*
 * Turns one decoded transcript message into dictation events, one for each result that has text.
 * parse checks the envelope and the JSON frame, and parseResult reads a single result; for a final
 * one, ResultReader places items, entities and speaker turns as offsets into the transcript. Items
 * must be mapped first, because entities and turns are built from their offsets, times and
 * speakers. Offsets count UTF-16 units and the end is exclusive. Data that breaks a rule throws
 * FormatException, so one bad result discards the whole message.
 */
#include "app/dictation/aws_medical_transcript_parser.h"

#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/strict_object.h"
#include "foundation/utf8.h"

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// No stream runs for anything near this long; beyond it a time could not
// become whole milliseconds exactly.
constexpr double kMaxMilliseconds = 9007199254740992.0; // 2^53

// Any frame's payload fits; the depth of the service's documents is 8.
constexpr JsonDocumentLimits kPayloadLimits{.maxBytes = 4194304, .maxDepth = 32, .root = JsonRoot::Any};

// Never returns, so callers may use a value right after the check that calls this.
[[noreturn]] void fail(const QString &message)
{
    throw FormatException(message);
}

// The member's value, or null when it is absent or null: the service's
// documents give both the same meaning.
const Json *member(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    // Points into the parsed document, which must stay alive and unchanged while the pointer is
    // used.
    return &*found;
}

// An absent value and one without a text form both read as empty, so callers that need text test
// only for that.
QString textOf(const Json *value)
{
    return value ? StrictObject::textForm(*value).value_or(QString()) : QString();
}

// Accepts a number or its text, so 1.25 and "1.25" read alike. Absent gives none, but text that is
// present and blank is refused.
std::optional<double> optionalSeconds(const Json *value)
{
    if (!value)
        return std::nullopt;
    double seconds = 0;
    if (value->is_number()) {
        seconds = value->get<double>();
    } else {
        bool ok = false;
        seconds = textOf(value).trimmed().toDouble(&ok);
        if (!ok)
            fail(u"AWS time value is invalid"_s);
    }
    if (!std::isfinite(seconds) || seconds < 0 || seconds * 1000 > kMaxMilliseconds)
        fail(u"AWS time value is invalid"_s);
    return seconds;
}

double requiredSeconds(const Json &object, const char *key)
{
    const auto seconds = optionalSeconds(member(object, key));
    if (!seconds)
        fail(QString::fromLatin1(key) + u" must be a non-negative number"_s);
    return *seconds;
}

// Halves away from zero.
qint64 milliseconds(double seconds)
{
    // For example 0.0625 s is 62.5 and becomes 63 ms.
    return qint64(std::round(seconds * 1000));
}

// Lower case one UTF-16 unit at a time, so that every offset into the
// folded text is the same offset into the original. A whole-string lower
// case would turn U+0130 into two units and move everything after it.
QChar foldedUnit(QChar unit)
{
    const QChar lower = unit.toLower();
    if (lower != unit || unit.unicode() < 0x80 || !unit.isUpper())
        return lower;
    // A capital whose lower case is longer than one unit (U+0130 is "i"
    // and a combining dot) folds to the first unit of it.
    return QString(unit).toLower().front();
}

QString foldedCase(QStringView text)
{
    QString folded(text.size(), Qt::Uninitialized);
    QChar *out = folded.data();
    for (const QChar unit : text)
        *out++ = foldedUnit(unit);
    return folded;
}

// Lower case, white space runs as one blank, ends trimmed: how an entity's
// content is compared with the words it covers.
QString comparable(QStringView text)
{
    // Collapsing blanks changes the length, so the result serves for comparing only and its
    // positions must not be used as transcript offsets.
    return foldedCase(text).simplified();
}

// Finds item and entity contents in one result's transcript: exactly first,
// then without regard to case.
class TranscriptSearch {
public:
    // Keeps a reference, so the transcript must outlive the search and stay unchanged; the folded
    // copy would otherwise go stale.
    explicit TranscriptSearch(const QString &transcript)
        : m_transcript(transcript)
    {
    }

    // An exact match further on wins over an earlier one that differs in case: in "Ok ok", looking
    // for "ok" from 0 gives 3, not 0. Returns -1 when neither way finds it.
    qsizetype find(const QString &content, qsizetype from)
    {
        const qsizetype exact = m_transcript.indexOf(content, from);
        if (exact >= 0)
            return exact;
        // Folded on the first miss only, then reused for later searches in the same transcript.
        if (m_folded.isNull())
            m_folded = foldedCase(m_transcript);
        return m_folded.indexOf(foldedCase(content), from);
    }

private:
    const QString &m_transcript;
    QString m_folded;
};

// One item placed in the transcript. The speaker is in normalized form and may be carried over
// from an earlier item; times and confidence stay none when the service gave none.
struct MappedMedicalItem {
    qsizetype startOffset = 0;
    qsizetype endOffset = 0;
    std::optional<double> startTime;
    std::optional<double> endTime;
    std::optional<double> confidence;
    std::optional<QString> type;
    std::optional<QString> speaker;
};

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// "spk_7", "SPK_07", "07" and "7" all name speaker 7; the service labels at
// most 30 speakers.
QString normalizeSpeakerLabel(const QString &label)
{
    QStringView digits = QStringView(label).trimmed();
    if (digits.startsWith(u"spk_", Qt::CaseInsensitive))
        digits = digits.mid(4);
    // The limit of two digits applies before the value is read, so "spk_007" is refused although
    // it would mean 7.
    if (digits.isEmpty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), isAsciiDigit))
        fail(u"Medical speaker label is invalid"_s);
    const int number = digits.toInt();
    if (number > 29)
        fail(u"Medical speaker label is invalid"_s);
    // Writing the number back drops a leading zero, so labels of one speaker compare equal when
    // turns are joined.
    return QString::number(number);
}

// Absent stays none rather than 0, which would read as no confidence at all. Both ends of the
// range 0 to 1 are allowed.
std::optional<double> optionalConfidence(const Json *value)
{
    if (!value)
        return std::nullopt;
    double confidence = 0;
    bool ok = true;
    if (value->is_number())
        confidence = value->get<double>();
    else
        confidence = textOf(value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(confidence) || confidence < 0 || confidence > 1)
        fail(u"AWS confidence value is invalid"_s);
    return confidence;
}

// Null stands for an absent list, which the mapping methods treat as an empty one; a value of
// another kind is an error.
const Json *optionalArray(const Json &object, const char *key, const QString &name)
{
    const Json *array = member(object, key);
    if (array && !array->is_array())
        fail(name + u" must be an array"_s);
    return array;
}

// Maps the parts of one final result. It holds references to the parser and the transcript, so it
// must not outlive either.
class ResultReader {
public:
    ResultReader(const AwsMedicalTranscriptParser &parser, const QString &transcript)
        : m_parser(parser)
        , m_transcript(transcript)
        , m_search(transcript)
    {
    }

    // Searches for each item from the end of the one before, so items must come in transcript
    // order and repeated words get their own places. In "no, no" the items "no", "," and "no" map
    // to 0-2, 2-3 and 4-6.
    QList<MappedMedicalItem> mapItems(const Json *items)
    {
        QList<MappedMedicalItem> mapped;
        if (!items)
            return mapped;
        mapped.reserve(items->size());
        qsizetype position = 0;
        std::optional<QString> speaker;
        qsizetype index = -1;
        for (const Json &item : *items) {
            ++index;
            if (!item.is_object())
                fail(u"MedicalItem[%1] must be an object"_s.arg(index));
            MappedMedicalItem out;
            // Lower-cased so that the comparisons with "speaker-change" and "pronunciation" hold
            // whatever the case sent.
            if (const Json *type = member(item, "Type"))
                out.type = textOf(type).toLower();
            // A speaker change marks a boundary; it covers no text.
            if (out.type == u"speaker-change"_s)
                continue;
            const QString content = textOf(member(item, "Content"));
            if (content.isEmpty())
                fail(u"MedicalItem.Content is required"_s);
            const qsizetype found = m_search.find(content, position);
            if (found < 0)
                fail(u"Medical item cannot be mapped to transcript offsets"_s);
            out.startOffset = found;
            out.endOffset = found + content.size();
            position = out.endOffset;
            out.startTime = optionalSeconds(member(item, "StartTime"));
            out.endTime = optionalSeconds(member(item, "EndTime"));
            if (out.startTime && out.endTime && *out.startTime > *out.endTime)
                fail(u"Medical item time range is invalid"_s);
            // Punctuation comes unlabelled and belongs to the speaker before it.
            const QString label = textOf(member(item, "Speaker")).trimmed();
            // The last label stays in force until another arrives; a speaker change without a
            // label does not clear it.
            if (!label.isEmpty())
                speaker = normalizeSpeakerLabel(label);
            out.speaker = speaker;
            // Punctuation before the first label passes here, but mapSpeakerTurns or parseResult
            // refuses it when labels are required.
            if (m_parser.requireSpeakerLabels() && out.type == u"pronunciation"_s && !speaker)
                fail(u"Medical pronunciation item is missing a speaker label"_s);
            out.confidence = optionalConfidence(member(item, "Confidence"));
            mapped.append(std::move(out));
        }
        return mapped;
    }

    // Places an entity by the items its time range overlaps, or by searching for its text when a
    // time is missing or no timed item overlaps. Both routes yield one continuous span.
    QList<DictationPhiSpan> mapEntities(const Json *entities, const QList<MappedMedicalItem> &items)
    {
        QList<DictationPhiSpan> spans;
        if (!entities)
            return spans;
        spans.reserve(entities->size());
        qsizetype position = 0;
        qsizetype index = -1;
        for (const Json &entity : *entities) {
            ++index;
            if (!entity.is_object())
                fail(u"MedicalEntity[%1] must be an object"_s.arg(index));
            const QString content = textOf(member(entity, "Content"));
            if (content.isEmpty())
                fail(u"MedicalEntity.Content is required"_s);
            const QString category = textOf(member(entity, "Category"));
            if (category.isEmpty())
                fail(u"MedicalEntity.Category is required"_s);
            const auto startTime = optionalSeconds(member(entity, "StartTime"));
            const auto endTime = optionalSeconds(member(entity, "EndTime"));

            qsizetype start = -1;
            qsizetype end = -1;
            if (startTime && endTime) {
                for (const auto &item : items) {
                    // Touching is not overlapping: for an entity from 1.0 to 2.0 s, an item that
                    // ends at 1.0 or starts at 2.0 is passed over. Items without both times cannot
                    // take part.
                    if (!item.startTime || !item.endTime || *item.endTime <= *startTime
                        || *item.startTime >= *endTime)
                        continue;
                    if (start < 0)
                        start = item.startOffset;
                    // Moves on with each overlapping item, so the span runs to the last one and
                    // includes the blanks between them.
                    end = item.endOffset;
                }
                // A disagreement is an error and does not fall back to the text search, which
                // could mark a different occurrence of the same words.
                if (start >= 0
                    && comparable(QStringView(m_transcript).mid(start, end - start)) != comparable(content))
                    fail(u"Medical entity time range disagrees with transcript text"_s);
            }
            // The search starts where the previous entity ended, so a repeated name is not marked
            // twice at the same place. Entities found this way must therefore follow transcript
            // order.
            if (start < 0) {
                start = m_search.find(content, position);
                if (start < 0)
                    fail(u"Medical entity cannot be mapped to transcript offsets"_s);
                end = start + content.size();
            }
            position = end;
            spans.append(DictationPhiSpan{start, end, category.toUpper(), m_parser.mode()});
        }
        return spans;
    }

    // Joins neighbouring items of the same speaker into one turn. Items at 0-5 and 6-11 by speaker
    // 0 and at 12-15 by speaker 1 give the turns 0-11 and 12-15. Without any speaker the list is
    // empty, which parseResult refuses when labels are required.
    QList<DictationSpeakerTurn> mapSpeakerTurns(const QList<MappedMedicalItem> &items) const
    {
        QList<DictationSpeakerTurn> turns;
        if (std::none_of(items.begin(), items.end(),
                         [](const auto &item) { return item.speaker.has_value(); }))
            return turns;
        std::optional<DictationSpeakerTurn> open;
        // Fills in the text of the open turn and stores it, dropping one that is blank. Only the
        // text is trimmed; the offsets stay those of the items.
        const auto close = [&] {
            if (!open)
                return;
            const QString text = QStringView(m_transcript)
                                     .mid(open->startOffset, open->endOffset - open->startOffset)
                                     .trimmed()
                                     .toString();
            if (!text.isEmpty()) {
                open->text = text;
                turns.append(std::move(*open));
            }
            open.reset();
        };
        for (const auto &item : items) {
            if (!item.speaker) {
                if (m_parser.requireSpeakerLabels())
                    fail(u"Medical conversation item is missing a speaker label"_s);
                // Since mapItems carries labels forward, only items before the first label get
                // here; they belong to no turn.
                continue;
            }
            if (open && open->speakerLabel == *item.speaker) {
                open->endOffset = item.endOffset;
                continue;
            }
            close();
            open = DictationSpeakerTurn{*item.speaker, item.startOffset, item.endOffset, {}};
        }
        // The last turn has no following speaker to close it.
        close();
        return turns;
    }

private:
    const AwsMedicalTranscriptParser &m_parser;
    const QString &m_transcript;
    TranscriptSearch m_search;
};

// None means a result with nothing to show, either no alternative or no text; malformed data
// throws instead. The id, the partial flag and the times are checked before that, so even an empty
// result must have them.
std::optional<DictationTranscriptEvent> parseResult(const AwsMedicalTranscriptParser &parser,
                                                    const Json &result)
{
    DictationTranscriptEvent event;
    event.resultId = textOf(member(result, "ResultId"));
    if (event.resultId.isEmpty())
        fail(u"ResultId is required"_s);
    const Json *partial = member(result, "IsPartial");
    if (!partial || !partial->is_boolean())
        fail(u"MedicalResult.IsPartial must be boolean"_s);
    event.isPartial = partial->get<bool>();
    event.startMs = milliseconds(requiredSeconds(result, "StartTime"));
    event.endMs = milliseconds(requiredSeconds(result, "EndTime"));
    // Compared after rounding, so times that fall on the same millisecond are accepted.
    if (event.endMs < event.startMs)
        fail(u"MedicalResult time range is invalid"_s);

    const Json *alternatives = member(result, "Alternatives");
    if (!alternatives || !alternatives->is_array())
        fail(u"Alternatives must be an array"_s);
    if (alternatives->empty())
        return std::nullopt;
    // Only the first alternative is read; further ones are ignored.
    const Json &alternative = alternatives->front();
    if (!alternative.is_object())
        fail(u"MedicalAlternative must be an object"_s);
    event.transcript = textOf(member(alternative, "Transcript"));
    if (event.transcript.isEmpty())
        return std::nullopt;
    // The service may still revise a partial result: its words are not read.
    if (event.isPartial)
        return event;

    // The reader refers to event.transcript, which must not be changed or moved from until the
    // mapping below is done.
    ResultReader reader(parser, event.transcript);
    const auto items = reader.mapItems(optionalArray(alternative, "Items", u"MedicalAlternative.Items"_s));
    event.items.reserve(items.size());
    for (const auto &item : items)
        event.items.append(
            DictationConfidenceItem{item.startOffset, item.endOffset, item.confidence, item.type});
    event.phiSpans =
        reader.mapEntities(optionalArray(alternative, "Entities", u"MedicalAlternative.Entities"_s), items);
    event.speakerTurns = reader.mapSpeakerTurns(items);
    // Catches results without items or without a single label, for which mapSpeakerTurns returns
    // an empty list rather than failing.
    if (parser.requireSpeakerLabels() && event.speakerTurns.isEmpty())
        fail(u"Medical conversation result is missing speaker labels"_s);
    return event;
}

} // namespace

// The mode is not examined here; it is copied into each entity span.
AwsMedicalTranscriptParser::AwsMedicalTranscriptParser(QString mode, bool requireSpeakerLabels)
    : m_mode(std::move(mode))
    , m_requireSpeakerLabels(requireSpeakerLabels)
{
}

QList<DictationTranscriptEvent> AwsMedicalTranscriptParser::parse(const AwsEventStreamMessage &message) const
{
    // An absent header compares unequal to the text, so it is refused like a wrong one.
    if (message.messageType() != u"event"_s || message.eventType() != u"TranscriptEvent"_s
        || message.header(u":content-type") != u"application/json"_s)
        fail(u"Unexpected AWS Medical transcript envelope"_s);
    if (!isValidUtf8(message.payload))
        fail(u"AWS Medical transcript payload is not valid UTF-8"_s);
    const Json payload = parseJsonDocument(message.payload, kPayloadLimits);
    if (!payload.is_object())
        fail(u"transcript payload must be an object"_s);
    const Json *transcript = member(payload, "Transcript");
    if (!transcript || !transcript->is_object())
        fail(u"Transcript must be an object"_s);
    const Json *results = member(*transcript, "Results");
    if (!results || !results->is_array())
        fail(u"Transcript.Results must be an array"_s);

    QList<DictationTranscriptEvent> events;
    events.reserve(results->size());
    for (const Json &result : *results) {
        if (!result.is_object())
            fail(u"MedicalResult must be an object"_s);
        // Results without text are left out, so the list can be shorter than Results; the order is
        // kept.
        if (auto event = parseResult(*this, result))
            events.append(std::move(*event));
    }
    return events;
}

} // namespace np
