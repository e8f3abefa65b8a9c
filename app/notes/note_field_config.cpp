/*
 * Answers questions about note sections from fixed tables of section keys: which ones an intent
 * shows and in what order, what label a key gets, and whether it is edited as a list. For an
 * order, the intent is normalized first, its own sections are laid down, and the canonical
 * sections follow without those already placed. Labels and the list test look at the key alone and
 * do not depend on an intent. Nothing here changes after the tables are built, so calls may come
 * in any order.
 */
#include "app/notes/note_field_config.h"

#include "app/notes/structured_note_parser.h"

#include <QSet>

#include <array>

namespace np {

namespace {

using namespace Qt::StringLiterals;

// The sequence is significant: it becomes the tail of every section order, so moving a key here
// moves it for each intent that does not list it itself.
const QStringList &canonicalSections()
{
    static const QStringList sections{
        u"subjective"_s,
        u"chief_complaint"_s,
        u"history_present_illness"_s,
        u"interval_history"_s,
        u"pertinent_positives"_s,
        u"pertinent_negatives"_s,
        u"medications"_s,
        u"past_surgical_history"_s,
        u"past_medical_history"_s,
        u"family_history"_s,
        u"social_history"_s,
        u"review_of_systems"_s,
        u"allergies"_s,
        u"objective"_s,
        u"exam_or_data"_s,
        u"physical_exam"_s,
        u"labs_imaging"_s,
        u"exam"_s,
        u"data_review"_s,
        u"vital_signs"_s,
        u"procedures"_s,
        u"assessment"_s,
        u"impression"_s,
        u"plan"_s,
        u"recommendations"_s,
        u"key_problems"_s,
        u"follow_up"_s,
        u"requesting_service"_s,
        u"reason_for_consult"_s,
        u"pertinent_history"_s,
        u"communication"_s,
        u"admission_date"_s,
        u"discharge_date"_s,
        u"admitting_diagnosis"_s,
        u"discharge_diagnosis"_s,
        u"hospital_course"_s,
        u"condition_on_discharge"_s,
        u"medications_on_discharge"_s,
        u"discharge_instructions"_s,
    };
    return sections;
}

// Compares exactly, so the caller must pass the result of normalizeIntent; " H&P " unnormalized
// would fall through to the last case.
QStringList intentSections(const QString &normalizedIntent)
{
    if (normalizedIntent == u"h&p")
        return {u"chief_complaint"_s,
                u"history_present_illness"_s,
                u"past_medical_history"_s,
                u"past_surgical_history"_s,
                u"medications"_s,
                u"allergies"_s,
                u"family_history"_s,
                u"social_history"_s,
                u"review_of_systems"_s,
                u"physical_exam"_s,
                u"labs_imaging"_s,
                u"assessment"_s,
                u"plan"_s,
                u"pertinent_positives"_s,
                u"pertinent_negatives"_s};
    if (normalizedIntent == u"progress")
        return {u"subjective"_s, u"objective"_s,    u"assessment"_s,
                u"plan"_s,       u"key_problems"_s, u"follow_up"_s};
    if (normalizedIntent == u"consult")
        return {u"chief_complaint"_s, u"history_present_illness"_s, u"pertinent_positives"_s,
                u"pertinent_negatives"_s};
    if (normalizedIntent == u"discharge")
        return {u"admission_date"_s,         u"discharge_date"_s,           u"admitting_diagnosis"_s,
                u"discharge_diagnosis"_s,    u"hospital_course"_s,          u"procedures"_s,
                u"condition_on_discharge"_s, u"medications_on_discharge"_s, u"follow_up"_s,
                u"discharge_instructions"_s};
    // Any other intent, an empty one included, ends here. This key is not among the canonical
    // sections, so it appears for these intents alone.
    return {u"clinical_summary"_s};
}

} // namespace

QStringList NoteFieldConfig::sectionOrderForIntent(const QString &intent)
{
    QStringList order;
    QSet<QString> seen;
    // The first occurrence of a key wins. For "progress" its six sections come first, the
    // canonical pass skips those six and adds the other 33, which makes 39 in all.
    const auto addAll = [&order, &seen](const QStringList &keys) {
        for (const QString &key : keys) {
            if (key.isEmpty() || seen.contains(key))
                continue;
            seen.insert(key);
            order.append(key);
        }
    };
    addAll(intentSections(normalizeIntent(intent)));
    addAll(canonicalSections());
    return order;
}

QString NoteFieldConfig::normalizeIntent(const QString &intent)
{
    return intent.trimmed().toLower();
}

QString NoteFieldConfig::fieldDisplayName(const QString &key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        return key;
    // The two fixed labels are matched after trimming but with case kept. A blank key has already
    // been returned just as it came, spaces included.
    if (trimmed == u"assessment_plan")
        return u"Assessment and Plan"_s;
    if (trimmed == u"follow_up_plan")
        return u"Follow-up Plan"_s;
    return StructuredNoteParser::formatFieldName(trimmed);
}

bool NoteFieldConfig::isListField(const QString &key)
{
    // The size must match the number of entries: one too many does not compile, and one too few
    // would leave a null view at the end, which compares equal to an empty key.
    static const std::array<QStringView, 13> lists{
        u"medications",
        u"allergies",
        u"pertinent_positives",
        u"pertinent_negatives",
        u"key_problems",
        u"procedures",
        u"discharge_instructions",
        u"recommendations",
        u"medications_on_discharge",
        u"labs_imaging",
        u"family_history",
        u"social_history",
        u"review_of_systems",
    };
    for (QStringView list : lists) {
        if (key == list)
            return true;
    }
    return false;
}

} // namespace np
