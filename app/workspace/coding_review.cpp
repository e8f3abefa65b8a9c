/*
 * Turns parsed JSON into catalog entries, candidates and review items, throwing a FormatException
 * at the first rule a value breaks. Each fromJson fetches members through codingMember, which
 * yields null for a missing key, so the check that follows treats absent and null values alike.
 * The checks come in two forms over the same length and character tests: those that throw and
 * those that answer true or false. A review item is read in stages, its parts first and then the
 * rules that tie them together, and it is returned once all of them have passed.
 */
#include "app/workspace/coding_review.h"

#include "foundation/format_exception.h"

#include <QSet>

#include <algorithm>
#include <string>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kInvalidResponse[] = "Invalid coding response";

// Being noreturn lets a function with a result, such as parseCodeFamily, end in a call to this
// without a return statement.
[[noreturn]] void refuse(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

// UTF-16 units of valid UTF-8 (the JSON reader has checked it): one per
// sequence, two for a sequence beyond the basic plane.
qsizetype utf16Length(const std::string &text)
{
    qsizetype units = 0;
    for (const unsigned char c : text) {
        // Continuation bytes have the form 10xxxxxx and add nothing, so the lead byte alone counts
        // its sequence. A text of one 1-byte, one 2-byte and one 4-byte sequence has 7 bytes and
        // gives 1 + 1 + 2 = 4 units.
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units;
    }
    return units;
}

bool isBlankCharacter(QChar c)
{
    // The byte order mark counts as a blank for the server's trimming too.
    return c.isSpace() || c == QChar(0xFEFF);
}

// An empty text is blank, since the loop finds nothing to object to. That is what makes the text
// and id checks refuse an empty string.
bool isBlank(const std::string &text)
{
    for (const unsigned char c : text) {
        // Reached after nothing but ASCII blanks, so other texts never pay for the conversion.
        // Wide spaces have to be judged as whole characters, not byte by byte.
        if (c >= 0x80) {
            const QString wide = QString::fromStdString(text);
            return std::all_of(wide.begin(), wide.end(), isBlankCharacter);
        }
        if (c != ' ' && (c < '\t' || c > '\r'))
            return false;
    }
    return true;
}

// With a limit of 4, four 2-byte letters take 8 bytes and fail the first comparison, but the count
// gives 4 units and the text fits.
bool isTextWithin(const std::string &text, qsizetype maxLength)
{
    // UTF-8 never takes fewer bytes than UTF-16 units, so short texts need no count.
    const bool fits = qsizetype(text.size()) <= maxLength || utf16Length(text) <= maxLength;
    return fits && !isBlank(text);
}

bool isIdCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
           || c == ':' || c == '-';
}

// Lower case only: an upper-case digit is refused, not folded.
bool isHashCharacter(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The result refers into the JSON value, so it is valid only while that document lives unchanged.
// Callers that keep the text copy it into a QString.
const std::string &checkedText(const Json &value, qsizetype maxLength)
{
    if (!value.is_string())
        refuse(kInvalidResponse);
    const auto &text = value.get_ref<const std::string &>();
    if (!isTextWithin(text, maxLength))
        refuse(kInvalidResponse);
    return text;
}

const std::string &checkedId(const Json &value)
{
    const std::string &text = checkedText(value, 160);
    // The text is known to be non-empty here, as checkedText has refused blanks with its own
    // message. Bytes from 0x80 up match no range, so non-ASCII ids are refused, and so is '/',
    // which the list models use as the separator in their row keys.
    if (!std::all_of(text.begin(), text.end(), isIdCharacter))
        refuse("Invalid coding identifier");
    return text;
}

// An empty list passes and repeats are kept. A caller that cannot accept these has to test the
// result, as SupportedCodeCandidate::fromJson does.
QList<QString> idList(const Json &value)
{
    const Json &list = codingList(value);
    QList<QString> ids;
    ids.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        ids.append(QString::fromStdString(checkedId(element)));
    return ids;
}

bool hasDuplicates(const QList<QString> &values)
{
    // Lists are short (at most 256); a set would cost more than it saves.
    for (qsizetype i = 1; i < values.size(); ++i) {
        // Each value meets just the ones before it, so a full list of 256 takes at most 32640
        // comparisons.
        for (qsizetype j = 0; j < i; ++j) {
            if (values[i] == values[j])
                return true;
        }
    }
    return false;
}

} // namespace

// The names serve as wire values in parseCodeFamily and as tile keys in the family list model, so
// changing one affects both. The switch has no default, which lets a compiler warn about a family
// without a case.
const char *codeFamilyName(CodeFamily family)
{
    switch (family) {
    case CodeFamily::icd10cm:
        return "icd10cm";
    case CodeFamily::cpt:
        return "cpt";
    case CodeFamily::rxnorm:
        return "rxnorm";
    case CodeFamily::snomedct:
        return "snomedct";
    case CodeFamily::hcpcs:
        return "hcpcs";
    }
    return "";
}

QString codeFamilyLabel(CodeFamily family)
{
    switch (family) {
    case CodeFamily::icd10cm:
        return QStringLiteral("ICD-10-CM");
    case CodeFamily::cpt:
        return QStringLiteral("CPT / E&M");
    case CodeFamily::rxnorm:
        return QStringLiteral("RxNorm / RxCUI");
    case CodeFamily::snomedct:
        return QStringLiteral("SNOMED CT");
    case CodeFamily::hcpcs:
        return QStringLiteral("HCPCS Level II");
    }
    return {};
}

// The comparison is exact, case included. It walks kCodeFamilies, not the enum itself, so a new
// family must also be added to that array before it can be read.
CodeFamily parseCodeFamily(const Json &value)
{
    if (value.is_string()) {
        const auto &name = value.get_ref<const std::string &>();
        for (const CodeFamily family : kCodeFamilies) {
            if (name == codeFamilyName(family))
                return family;
        }
    }
    refuse("Unsupported coding family");
}

bool isCodingText(const Json &value, qsizetype maxLength)
{
    return value.is_string() && isTextWithin(value.get_ref<const std::string &>(), maxLength);
}

// Repeats the limit and character rule of checkedId without throwing. The two have to change
// together, or a value could pass here and still be refused by codingId.
bool isCodingId(const Json &value)
{
    if (!isCodingText(value, 160))
        return false;
    const auto &text = value.get_ref<const std::string &>();
    return std::all_of(text.begin(), text.end(), isIdCharacter);
}

QString codingText(const Json &value, qsizetype maxLength)
{
    return QString::fromStdString(checkedText(value, maxLength));
}

QString codingId(const Json &value)
{
    return QString::fromStdString(checkedId(value));
}

QString codingHash(const Json &value)
{
    const std::string &text = checkedText(value, 64);
    // Length decides the message: 65 characters are refused by checkedText as an invalid response,
    // while 63 get this far and are refused as a fingerprint.
    if (text.size() != 64 || !std::all_of(text.begin(), text.end(), isHashCharacter))
        refuse("Invalid coding fingerprint");
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

const Json &codingList(const Json &value, qsizetype maxItems)
{
    if (!value.is_array() || qsizetype(value.size()) > maxItems)
        refuse("Invalid coding list");
    return value;
}

const Json &codingMember(const Json &object, const char *key)
{
    // Static because the function returns a reference, which must outlive the call.
    static const Json absent; // an immutable null, shared by every reader
    const auto found = object.find(key);
    return found == object.end() ? absent : *found;
}

const Json &codingObject(const Json &value)
{
    if (!value.is_object())
        refuse(kInvalidResponse);
    return value;
}

bool isCodingValueOf(const Json &value, std::initializer_list<const char *> allowed)
{
    if (!value.is_string())
        return false;
    const auto &text = value.get_ref<const std::string &>();
    return std::any_of(allowed.begin(), allowed.end(), [&text](const char *name) { return text == name; });
}

bool isCodingDisposition(const Json &value)
{
    return isCodingValueOf(
        value, {"pending_review", "review_later", "accepted", "leave_blank", "not_applicable", "rejected"});
}

bool isClosedCodingDisposition(const QString &disposition)
{
    return disposition == u"leave_blank" || disposition == u"not_applicable" || disposition == u"rejected";
}

CodingCatalogEntry CodingCatalogEntry::fromJson(const Json &json)
{
    CodingCatalogEntry entry;
    // The order of the reads decides which message an entry with several faults produces; the
    // family comes first.
    entry.family = parseCodeFamily(codingMember(json, "family"));
    entry.referenceId = codingId(codingMember(json, "referenceId"));
    entry.referenceVersion = codingText(codingMember(json, "referenceVersion"), 512);
    entry.code = codingText(codingMember(json, "code"), 512);
    entry.display = codingText(codingMember(json, "display"), 4096);
    return entry;
}

SupportedCodeCandidate SupportedCodeCandidate::fromJson(const Json &json)
{
    SupportedCodeCandidate candidate;
    candidate.evidenceRefs = idList(codingMember(json, "evidenceRefs"));
    if (candidate.evidenceRefs.isEmpty() || hasDuplicates(candidate.evidenceRefs))
        refuse("Invalid coding evidence");
    // Who proposed the code is checked so a malformed proposal is refused,
    // but nothing of it is shown or sent back.
    const Json &evaluator = codingObject(codingMember(json, "evaluator"));
    checkedId(codingMember(evaluator, "provider"));
    checkedText(codingMember(evaluator, "ruleVersion"), 512);
    // The model version may be missing or null, but if present it must meet the text rule.
    if (const Json &model = codingMember(evaluator, "modelVersion"); !model.is_null())
        checkedText(model, 512);
    candidate.id = codingId(codingMember(json, "id"));
    candidate.catalog = CodingCatalogEntry::fromJson(codingObject(codingMember(json, "catalog")));
    return candidate;
}

CodingReviewItem CodingReviewItem::fromJson(const Json &json)
{
    const Json &decision = codingObject(codingMember(json, "decision"));

    const Json &candidateList = codingList(codingMember(json, "candidates"), kMaxCandidates);
    CodingReviewItem item;
    item.candidates.reserve(qsizetype(candidateList.size()));
    for (const Json &candidate : candidateList)
        item.candidates.append(SupportedCodeCandidate::fromJson(codingObject(candidate)));

    // Here the selection just has to be null or an object, so that its presence can be compared
    // with the disposition before its content is read.
    const Json &selection = codingMember(decision, "selection");
    if (!selection.is_null())
        codingObject(selection);

    const Json &dependencyList = codingList(codingMember(json, "dependencies"));
    QSet<QString> dependencyKeys;
    dependencyKeys.reserve(qsizetype(dependencyList.size()));
    for (const Json &dependency : dependencyList)
        dependencyKeys.insert(codingId(codingMember(codingObject(dependency), "key")));

    const Json &disposition = codingMember(decision, "disposition");
    const Json &validity = codingMember(decision, "validity");
    const Json &supportStatus = codingMember(json, "supportStatus");
    // The type test comes first because get_ref on a non-string throws the JSON library's own
    // exception, not a FormatException.
    const bool accepted = disposition.is_string() && disposition.get_ref<const std::string &>() == "accepted";
    // A selection must be present exactly when the item is accepted, and stale support may carry
    // no candidates. Accepted with a null selection compares true with false and is refused; so is
    // stale support with one candidate.
    bool consistent = isCodingValueOf(supportStatus, {"current", "stale"}) && isCodingDisposition(disposition)
                      && isCodingValueOf(validity, {"current", "needs_review"})
                      && accepted == !selection.is_null()
                      && !(supportStatus == "stale" && !item.candidates.isEmpty());
    // Candidate ids must be unique within the item, and each evidence reference must name a
    // dependency. With dependencies e1 and e2, a candidate citing e1 and e3 is refused.
    for (qsizetype i = 0; consistent && i < item.candidates.size(); ++i) {
        const SupportedCodeCandidate &candidate = item.candidates[i];
        for (qsizetype j = 0; j < i; ++j) {
            if (item.candidates[j].id == candidate.id)
                consistent = false;
        }
        for (const QString &ref : candidate.evidenceRefs) {
            if (!dependencyKeys.contains(ref))
                consistent = false;
        }
    }
    if (!consistent)
        refuse("Invalid coding item");

    item.id = codingId(codingMember(json, "id"));
    // The tests above proved both values to be strings, so these conversions cannot meet another
    // type.
    item.disposition = QString::fromStdString(disposition.get<std::string>());
    item.validity = QString::fromStdString(validity.get<std::string>());
    // Without a selection both fields keep their empty defaults.
    if (!selection.is_null()) {
        item.selection = CodingCatalogEntry::fromJson(codingObject(codingMember(selection, "catalog")));
        item.evidenceRefs = idList(codingMember(selection, "evidenceRefs"));
    }
    return item;
}

bool CodingReviewItem::isClosed() const
{
    return isClosedCodingDisposition(disposition);
}

} // namespace np
