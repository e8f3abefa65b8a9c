/*
 * Converts a patient's demographics between three shapes: the JSON profile document, the flat form
 * data and the Patient record. fromPatient() fills a form from the record, and applyProfile() lays
 * a document over a copy of a form, where a value the document lacks leaves the form's value in
 * place. In the other direction toPatient() gives the updated record and buildPatchPayload() the
 * JSON to send. That payload carries much of the data twice, under flat keys and in FHIR form, and
 * the readers accept both, so a key changed on one side has to change on the other.
 */
#include "app/patients/patient_profile_mapper.h"

#include "foundation/format_exception.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <initializer_list>
#include <string>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using Text = std::optional<QString>;

// These are compared exactly, case included: a phone whose use is "Mobile" does not match kMobile
// and counts as a secondary number.
const QString kOfficial = QStringLiteral("official");
const QString kPhone = QStringLiteral("phone");
const QString kMobile = QStringLiteral("mobile");
const QString kEmail = QStringLiteral("email");

// ---- reading: none of these fails ----

// The member when the value is an object that has it and it is not null.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into the document, so it is valid only while the document lives and is not changed.
    return &*it;
}

// The first key that is present and not null; a later key is looked at only
// when the earlier ones are absent or null, whatever their kind.
const Json *firstPresent(const Json &object, std::initializer_list<const char *> keys)
{
    // Present is enough, even if empty: with "name": [] and a filled "names", the empty array is
    // returned and "names" is not read.
    for (const char *key : keys) {
        if (const Json *value = member(object, key))
            return value;
    }
    return nullptr;
}

// A text as it is (an empty text is a value), any other value as its text form.
Text readString(const Json *value)
{
    if (value == nullptr || value->is_null())
        return std::nullopt;
    // Taken without its JSON quotes. The dump below serves the other kinds: 5 becomes "5", true
    // becomes "true", an object its JSON text.
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    return QString::fromStdString(value->dump());
}

Text readString(const Json &object, std::initializer_list<const char *> keys)
{
    return readString(firstPresent(object, keys));
}

bool isEmptyText(const Text &text)
{
    // Absent and empty count alike, but white space alone is not empty here, unlike in hasValue().
    return !text || text->isEmpty();
}

// Gives one shape to members that may be a single text or an array. "Ann" gives one item, and so
// does ["Ann", " ", null], since blank and null entries are dropped. A single text is not split at
// its spaces.
QStringList readStringList(const Json *value)
{
    QStringList items;
    if (value == nullptr || value->is_null())
        return items;
    if (value->is_array()) {
        for (const Json &item : *value) {
            const Text text = readString(&item);
            if (text && !text->trimmed().isEmpty())
                items << text->trimmed();
        }
        return items;
    }
    // readString() returns nothing only for a null value, which is ruled out above, so the result
    // can be dereferenced.
    const QString text = readString(value)->trimmed();
    if (!text.isEmpty())
        items << text;
    return items;
}

// A lone object counts as a list of one row, and array entries that are not objects are skipped,
// so callers can look up members in a row without checking its kind. A text or number gives no
// rows. The rows are copies and do not point into the document.
DemographicsRows readMapList(const Json *value)
{
    DemographicsRows rows;
    if (value == nullptr)
        return rows;
    if (value->is_array()) {
        for (const Json &item : *value) {
            if (item.is_object())
                rows.append(item);
        }
    } else if (value->is_object()) {
        rows.append(*value);
    }
    return rows;
}

// The fallback for values without a flat key in the document. profileObject() writes under the
// same member names.
Text readProfileValue(const Json &document, const char *key)
{
    const Json *profile = member(document, "_profile");
    if (profile == nullptr || !profile->is_object())
        return std::nullopt;
    return readString(member(*profile, key));
}

// Strict on purpose of the flag's kind: the text "true" or the number 1 does not set it.
bool isJsonTrue(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Compares the text form that readString() gives. An absent member matches nothing, not even an
// empty expected text.
bool textEquals(const Json &object, const char *key, const QString &expected)
{
    const Text text = readString(member(object, key));
    return text && *text == expected;
}

// The first entry with this url decides. Several value keys are tried because extensionList()
// writes the birth sex as "valueCode" and the gender identity as "valueString".
Text readExtensionValue(const Json &document, const QString &url)
{
    for (const DemographicsRow &entry : readMapList(member(document, "extension"))) {
        if (textEquals(entry, "url", url))
            return readString(entry, {"valueCode", "valueString", "value"});
    }
    return std::nullopt;
}

// Serves documents without a flat "ssn". Identifiers of other systems are passed over, and the
// first match ends the search.
Text findIdentifierValue(const Json &document)
{
    const Json *list = firstPresent(document, {"identifier", "identifiers"});
    for (const DemographicsRow &entry : readMapList(list)) {
        if (textEquals(entry, "system", PatientProfileMapper::usSsnSystem))
            return readString(member(entry, "value"));
    }
    return std::nullopt;
}

// Reads the first coding and ignores the rest. A single object in place of the coding array works
// too, through readMapList().
Text readMaritalStatusCode(const Json &document)
{
    const Json *status = member(document, "maritalStatus");
    if (status == nullptr || !status->is_object())
        return std::nullopt;
    const DemographicsRows coding = readMapList(member(*status, "coding"));
    if (coding.isEmpty())
        return std::nullopt;
    return readString(member(coding.first(), "code"));
}

// Takes the entry flagged as preferred, or the first one if none is. In it the first coding of
// "language" comes before a plain "languageCode", and the two "_profile" members come last.
// communicationList() writes the first of these forms and profileObject() the last.
Text readPreferredLanguageCode(const Json &document)
{
    const DemographicsRows communication = readMapList(member(document, "communication"));
    if (!communication.isEmpty()) {
        const DemographicsRow *chosen = &communication.first();
        for (const DemographicsRow &entry : communication) {
            if (isJsonTrue(entry, "preferred")) {
                chosen = &entry;
                break;
            }
        }
        const Json *language = member(*chosen, "language");
        if (language != nullptr && language->is_object()) {
            const DemographicsRows coding = readMapList(member(*language, "coding"));
            if (!coding.isEmpty())
                return readString(member(coding.first(), "code"));
        }
        const Text code = readString(member(*chosen, "languageCode"));
        if (!isEmptyText(code))
            return code;
    }
    if (Text language = readProfileValue(document, "preferredLanguage"))
        return language;
    return readProfileValue(document, "preferredLanguageCode");
}

// Joins the two flat name members and leaves out an empty one, so "Ann" without a last name gives
// "Ann" with no trailing space. With neither, the fallback is the answer; an empty fallback gives
// nothing, which lets the caller go on to readContactName().
Text concatName(const Json &entry, const QString &fallback)
{
    const Text first = readString(member(entry, "first_name"));
    const Text last = readString(member(entry, "last_name"));
    if (isEmptyText(first) && isEmptyText(last))
        return fallback.isEmpty() ? Text() : Text(fallback);
    QStringList parts;
    for (const Text &part : {first, last}) {
        if (!isEmptyText(part))
            parts << *part;
    }
    return parts.join(QLatin1Char(' '));
}

// "name" of a contact: a FHIR HumanName or plain text.
Text readContactName(const Json &entry)
{
    const Json *name = member(entry, "name");
    if (name == nullptr)
        return std::nullopt;
    if (!name->is_object())
        return readString(name);
    // A "text" wins over the name's parts, even when it is empty. Otherwise the given names go
    // before the family name: ["Ann", "Marie"] and "Lee" give "Ann Marie Lee".
    if (const Json *text = member(*name, "text"))
        return readString(text);
    QStringList parts = readStringList(member(*name, "given"));
    const Text family = readString(member(*name, "family"));
    if (family && !family->trimmed().isEmpty())
        parts << family->trimmed();
    const QString joined = parts.join(QLatin1Char(' '));
    // Nothing rather than an empty text, so that assign() leaves the form's name alone when the
    // object holds no usable part.
    return joined.isEmpty() ? Text() : Text(joined);
}

// Prefers the telecom entry whose system is phone and otherwise takes the first entry, whatever
// its system. The flat members are read when there is no telecom row or the chosen one has no
// value; contactList() writes the flat "phone".
Text readContactPhone(const Json &entry)
{
    const DemographicsRows telecom = readMapList(member(entry, "telecom"));
    if (!telecom.isEmpty()) {
        const DemographicsRow *chosen = &telecom.first();
        for (const DemographicsRow &item : telecom) {
            if (textEquals(item, "system", kPhone)) {
                chosen = &item;
                break;
            }
        }
        if (Text value = readString(member(*chosen, "value")))
            return value;
    }
    return readString(entry, {"phone", "value"});
}

// Takes the day as written, with no change of time zone: "2024-01-31T23:30:00-05:00" is January
// 31, although it is already February 1 in UTC. A day that does not exist, such as "2024-02-30",
// gives nothing.
std::optional<QDate> parseIsoDate(const QString &text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid())
        return date;
    // A date-time names its day in its own first ten characters.
    if (QDateTime::fromString(text, Qt::ISODateWithMs).isValid()) {
        const QDate day = QDate::fromString(text.left(10), Qt::ISODate);
        if (day.isValid())
            return day;
    }
    return std::nullopt;
}

// The rule behind the whole load: an absent value leaves the field as it was, while an empty text
// is a value and clears it.
void assign(QString &field, const Text &value)
{
    if (value)
        field = *value;
}

// Unlike assign(), this cannot clear a field: an empty list leaves the old text, since it looks
// the same as a missing member.
void assignJoined(QString &field, const QStringList &parts)
{
    const QString joined = parts.join(QLatin1Char(' '));
    if (!joined.isEmpty())
        field = joined;
}

// ---- writing ----

QString trimmed(const QString &text)
{
    return text.trimmed();
}

bool hasValue(const QString &text)
{
    return !text.trimmed().isEmpty();
}

// Turns the form's blank text into the record's missing value, and trims what is kept. toPatient()
// uses it for the text fields.
Text nullIfBlank(const QString &text)
{
    const QString value = text.trimmed();
    return value.isEmpty() ? Text() : Text(value);
}

// For form fields: trimmed, and null when only white space is left.
Json textOrNull(const QString &text)
{
    return hasValue(text) ? Json(text.trimmed().toStdString()) : Json(nullptr);
}

// For values that are already optional: only an absent one becomes null, and the text is passed on
// untrimmed. An empty text stays a text here and is dropped at the end of buildPatchPayload().
Json textOrNull(const Text &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

Json jsonText(const QString &text)
{
    return Json(text.toStdString());
}

// Splits at runs of white space and never returns an empty word, so callers may take words.last()
// once the list is known not to be empty.
QStringList splitWords(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QStringList words;
    for (const QString &word : text.split(whitespace, Qt::SkipEmptyParts)) {
        // The pattern matches ASCII white space, while trimmed() also strips Unicode spaces, so a
        // piece made of a no-break space alone is dropped here.
        const QString kept = word.trimmed();
        if (!kept.isEmpty())
            words << kept;
    }
    return words;
}

// A stored last name wins if it is not blank. Otherwise the last word of the full name stands in:
// "Ann Marie Lee" gives "Lee", and a single word is returned as it is.
QString inferLastNameFromDisplay(const Patient &patient)
{
    const QString last = patient.lastName.value_or(QString()).trimmed();
    if (!last.isEmpty())
        return last;
    const QStringList words = splitWords(patient.fullName().trimmed());
    return words.isEmpty() ? QString() : words.last();
}

// Maps free text to one of four codes. The gender identity decides whenever it is filled in, and
// text it does not recognize becomes "other". The sex assigned at birth is consulted only when the
// identity is blank; unrecognized text there gives nothing, so that genderFor() can keep the
// stored value.
Text deriveAdministrativeGender(const PatientDemographicsFormData &form)
{
    const QString identity = form.genderIdentity.trimmed().toLower();
    if (!identity.isEmpty()) {
        // "female" contains "male", so the test for "fe" is what sends it on to the next case.
        if (identity.contains(QLatin1String("male")) && !identity.contains(QLatin1String("fe")))
            return QStringLiteral("male");
        if (identity.contains(QLatin1String("female")) || identity.contains(QLatin1String("woman")))
            return QStringLiteral("female");
        if (identity == QLatin1String("unknown"))
            return QStringLiteral("unknown");
        return QStringLiteral("other");
    }
    const QString sex = form.sexAssignedAtBirth.trimmed().toLower();
    if (sex == QLatin1String("male") || sex == QLatin1String("m"))
        return QStringLiteral("male");
    if (sex == QLatin1String("female") || sex == QLatin1String("f"))
        return QStringLiteral("female");
    if (sex == QLatin1String("intersex"))
        return QStringLiteral("other");
    if (sex == QLatin1String("unknown") || sex == QLatin1String("unk"))
        return QStringLiteral("unknown");
    return std::nullopt;
}

// Keeps the gender already on the record when the form gives no basis for one, so saving a form
// with both fields blank does not erase it.
Text genderFor(const Patient &patient, const PatientDemographicsFormData &form)
{
    if (Text derived = deriveAdministrativeGender(form))
        return derived;
    return patient.gender;
}

Text isoDate(const std::optional<QDate> &date)
{
    if (!date)
        return std::nullopt;
    return date->toString(Qt::ISODate);
}

// Starts as an array so that an empty list is written as [] and not as null. The words are
// expected trimmed, as they are not trimmed again here.
Json wordList(const QStringList &words)
{
    Json list = Json::array();
    for (const QString &word : words)
        list.push_back(jsonText(word));
    return list;
}

// The flat form of the name has the same keys whatever is filled in, with null for a blank field.
// "preferred" only tells whether there is a preferred name; the name itself is in
// "preferred_display".
Json flatNameObject(const PatientDemographicsFormData &form)
{
    return Json{{"use", "official"},
                {"family", textOrNull(form.lastName)},
                {"given", textOrNull(form.firstName)},
                {"middle", textOrNull(form.middleName)},
                {"suffix", textOrNull(form.nameSuffix)},
                {"preferred", hasValue(form.preferredName)},
                {"preferred_display", textOrNull(form.preferredName)}};
}

// The FHIR form leaves blank parts out instead of writing null, so a name with nothing but "use"
// marks an empty form for buildPatchPayload().
Json fhirNameObject(const PatientDemographicsFormData &form)
{
    Json name{{"use", "official"}};
    if (hasValue(form.lastName))
        name["family"] = jsonText(trimmed(form.lastName));
    // The first name stays one entry even with a space in it, and the middle name is split. "Mary
    // Ann" with "Lee Jo" gives ["Mary Ann", "Lee", "Jo"], which applyProfile() reads back as the
    // same two fields.
    QStringList given;
    if (hasValue(form.firstName))
        given << trimmed(form.firstName);
    given << splitWords(trimmed(form.middleName));
    if (!given.isEmpty())
        name["given"] = wordList(given);
    const QStringList suffix = splitWords(trimmed(form.nameSuffix));
    if (!suffix.isEmpty())
        name["suffix"] = wordList(suffix);
    if (hasValue(form.preferredName)) {
        // applyProfile() reads the preferred name from "text" when the entry has no
        // "preferred_display".
        name["text"] = jsonText(trimmed(form.preferredName));
        name["preferred"] = true;
    }
    return name;
}

// The "use" tells the two phones apart on load: "mobile" goes back to the primary phone and
// another use to the secondary one.
Json telecomList(const PatientDemographicsFormData &form)
{
    Json list = Json::array();
    const auto add = [&list](const char *system, const QString &value, const char *use) {
        if (!hasValue(value))
            return;
        // Counts the entries already written, so ranks have no gaps: without a primary phone, the
        // secondary phone gets rank 1 and the e-mail rank 2.
        const int rank = int(list.size()) + 1;
        list.push_back(
            Json{{"system", system}, {"value", jsonText(trimmed(value))}, {"use", use}, {"rank", rank}});
    };
    add("phone", form.primaryPhone, "mobile");
    add("phone", form.secondaryPhone, "home");
    add("email", form.email, "home");
    return list;
}

Json flatAddressObject(const PatientDemographicsFormData &form)
{
    return Json{{"use", "home"},
                {"type", "both"},
                {"address_line1", textOrNull(form.addressLine1)},
                {"address_line2", textOrNull(form.addressLine2)},
                {"city", textOrNull(form.city)},
                {"state", textOrNull(form.state)},
                {"zip_code", textOrNull(form.zipCode)},
                {"country", textOrNull(form.country)}};
}

// "use" and "type" are always written, and buildPatchPayload() relies on there being exactly these
// two when it tests for an empty address. Another constant member here would need that test
// changed.
Json fhirAddressObject(const PatientDemographicsFormData &form)
{
    Json address{{"use", "home"}, {"type", "both"}};
    QStringList lines;
    for (const QString *line : {&form.addressLine1, &form.addressLine2}) {
        if (hasValue(*line))
            lines << trimmed(*line);
    }
    if (!lines.isEmpty())
        address["line"] = wordList(lines);
    // The ZIP code is "postalCode" here and "zip_code" in the flat address; the load looks for
    // both, in this order.
    const std::pair<const char *, const QString *> members[] = {{"city", &form.city},
                                                                {"state", &form.state},
                                                                {"postalCode", &form.zipCode},
                                                                {"country", &form.country}};
    for (const auto &[key, value] : members) {
        if (hasValue(*value))
            address[key] = jsonText(trimmed(*value));
    }
    return address;
}

// An empty array when there is no number; buildPatchPayload() then drops the member. The system
// written here is the one findIdentifierValue() searches for.
Json identifierList(const PatientDemographicsFormData &form)
{
    Json list = Json::array();
    if (hasValue(form.ssn))
        list.push_back(Json{{"system", PatientProfileMapper::usSsnSystem.toStdString()},
                            {"value", jsonText(trimmed(form.ssn))}});
    return list;
}

// Writes one entry flagged as preferred, with the code in the first coding, which is the place
// readPreferredLanguageCode() looks at first.
Json communicationList(const PatientDemographicsFormData &form)
{
    Json list = Json::array();
    if (hasValue(form.preferredLanguage)) {
        const Json coding{{"system", PatientProfileMapper::languageCodingSystem.toStdString()},
                          {"code", jsonText(trimmed(form.preferredLanguage))}};
        list.push_back(Json{{"preferred", true}, {"language", Json{{"coding", Json::array({coding})}}}});
    }
    return list;
}

// The value key differs by entry, a code for the birth sex and a string for the gender identity. A
// blank field adds no entry, so the list may be empty.
Json extensionList(const PatientDemographicsFormData &form)
{
    Json list = Json::array();
    if (hasValue(form.sexAssignedAtBirth))
        list.push_back(Json{{"url", PatientProfileMapper::birthSexExtensionUrl.toStdString()},
                            {"valueCode", jsonText(trimmed(form.sexAssignedAtBirth))}});
    if (hasValue(form.genderIdentity))
        list.push_back(Json{{"url", PatientProfileMapper::genderIdentityExtensionUrl.toStdString()},
                            {"valueString", jsonText(trimmed(form.genderIdentity))}});
    return list;
}

// The rows go out as they came in, with no trimming and no check of their keys.
Json rowList(const DemographicsRows &rows)
{
    Json list = Json::array();
    for (const DemographicsRow &row : rows)
        list.push_back(row);
    return list;
}

// Holds filled members alone, so it can be an empty object, which is then dropped from the
// payload. The guardians go under "contacts", where applyProfile() finds them if the document has
// no "guardians"; the emergency contact is written by contactList() instead.
Json profileObject(const PatientDemographicsFormData &form, const DemographicsRows &guardians,
                   const DemographicsRows &advanceDirectives)
{
    Json profile = Json::object();
    const std::pair<const char *, const QString *> members[] = {
        {"pronouns", &form.pronouns},
        {"occupation", &form.occupation},
        {"employer", &form.employer},
        {"educationLevel", &form.educationLevel},
        {"religion", &form.religion},
        {"primaryCareProvider", &form.primaryCareProvider},
        {"preferredLanguageCode", &form.preferredLanguage}};
    for (const auto &[key, value] : members) {
        if (hasValue(*value))
            profile[key] = jsonText(trimmed(*value));
    }
    if (!guardians.isEmpty())
        profile["contacts"] = rowList(guardians);
    if (!advanceDirectives.isEmpty())
        profile["advanceDirectives"] = rowList(advanceDirectives);
    return profile;
}

// Every word of the name survives: the last is the family name, the words
// before it the given names; a single word is both.
Json contactList(const PatientDemographicsFormData &form)
{
    Json list = Json::array();
    const QStringList words = splitWords(trimmed(form.emergencyContactName));
    // Without a name no contact is written, even if a phone or relationship was entered.
    if (words.isEmpty())
        return list;
    const QString last = words.last();
    // "Mary Ann Lee" gives the first name "Mary Ann" and the last name "Lee".
    const QString first = words.size() >= 2 ? words.mid(0, words.size() - 1).join(QLatin1Char(' ')) : last;
    // The "is_primary" flag is how applyProfile() tells this contact from guardian rows, which it
    // reads into the same list.
    list.push_back(Json{{"role", "emergency"},
                        {"relationship_code", textOrNull(form.emergencyContactRelationship)},
                        {"first_name", jsonText(first)},
                        {"last_name", jsonText(last)},
                        {"phone", textOrNull(form.emergencyContactPhone)},
                        {"is_primary", true}});
    return list;
}

// The provider name decides whether a coverage exists: with it blank, the policy and group numbers
// are not sent. The primary coverage is added first and is the one flagged, which is what the load
// goes by.
Json coverageList(const PatientDemographicsFormData &form)
{
    Json list = Json::array();
    const auto add = [&list](bool primary, const char *plan, const QString &payor, const QString &member,
                             const QString &group) {
        if (!hasValue(payor))
            return;
        list.push_back(Json{{"is_primary", primary},
                            {"payor_name", jsonText(trimmed(payor))},
                            {"plan_name", plan},
                            {"member_id", textOrNull(member)},
                            {"group_number", textOrNull(group)},
                            {"subscriber_relationship", "self"}});
    };
    add(true, "Standard Plan", form.insuranceProvider, form.insurancePolicyNumber, form.insuranceGroupNumber);
    add(false, "Secondary Plan", form.secondaryInsuranceProvider, form.secondaryInsurancePolicyNumber,
        form.secondaryInsuranceGroupNumber);
    return list;
}

// False and 0 are values and stay. Text of white space alone is not empty here either; the form's
// fields have been trimmed before this test.
bool isEmptyMember(const Json &value)
{
    return value.is_null() || (value.is_string() && value.get_ref<const std::string &>().empty())
           || (value.is_array() && value.empty()) || (value.is_object() && value.empty());
}

} // namespace

// Used both to write entries and to find them again by exact comparison, so a changed address
// would leave entries stored under the old one unread.
const QString PatientProfileMapper::usSsnSystem = QStringLiteral("http://hl7.org/fhir/sid/us-ssn");
const QString PatientProfileMapper::birthSexExtensionUrl =
    QStringLiteral("http://hl7.org/fhir/us/core/StructureDefinition/us-core-birthsex");
const QString PatientProfileMapper::genderIdentityExtensionUrl =
    QStringLiteral("http://hl7.org/fhir/StructureDefinition/patient-genderIdentity");
const QString PatientProfileMapper::languageCodingSystem = QStringLiteral("urn:ietf:bcp:47");

// Lays the document over the form, with flat keys generally tried before their nested
// counterparts. It works on a copy and returns it with the guardian and directive rows, so after a
// FormatException the caller's form is as it was.
PatientProfileLoadResult PatientProfileMapper::applyProfile(const PatientDemographicsFormData &form,
                                                            const Json &document)
{
    // The two faults that make the whole document unusable, found before
    // anything is applied.
    const Json *birthDate = member(document, "birth_date");
    if (birthDate != nullptr && !birthDate->is_string())
        throw FormatException(QStringLiteral("The profile's \"birth_date\" is not text"));
    const Json *profile = member(document, "_profile");
    if (profile != nullptr && !profile->is_object())
        throw FormatException(QStringLiteral("The profile's \"_profile\" is not an object"));

    PatientDemographicsFormData data = form;

    // Name: the official entry, else the first.
    const DemographicsRows names = readMapList(firstPresent(document, {"name", "names"}));
    if (!names.isEmpty()) {
        const DemographicsRow *chosen = &names.first();
        for (const DemographicsRow &entry : names) {
            if (textEquals(entry, "use", kOfficial)) {
                chosen = &entry;
                break;
            }
        }
        const QStringList given = readStringList(member(*chosen, "given"));
        const QStringList middle = readStringList(member(*chosen, "middle"));
        // A flat "first_name" is preferred to the first given name. The given names after the
        // first go to the middle name in either case.
        if (const Json *first = member(*chosen, "first_name"))
            assign(data.firstName, readString(first));
        else if (!given.isEmpty())
            data.firstName = given.first();
        // Given ["Ann", "Marie"] with middle "Lee" yields the middle name "Marie Lee".
        assignJoined(data.middleName, given.mid(1) + middle);
        assign(data.lastName, readString(*chosen, {"family", "family_name"}));
        assignJoined(data.nameSuffix, readStringList(member(*chosen, "suffix")));
        assign(data.preferredName, readString(*chosen, {"preferred_display", "text"}));
    }

    // Phones and e-mail: each field takes the first entry that fits it.
    bool primaryFilled = false;
    bool secondaryFilled = false;
    bool emailFilled = false;
    for (const DemographicsRow &entry : readMapList(firstPresent(document, {"telecom", "telecoms"}))) {
        const Text system = readString(member(entry, "system"));
        const Text value = readString(member(entry, "value"));
        // An entry needs both members. One without a value is skipped before the flags are looked
        // at, so it does not use up a field's turn.
        if (!value || !system)
            continue;
        if (*system == kPhone) {
            if (textEquals(entry, "use", kMobile)) {
                if (!primaryFilled) {
                    data.primaryPhone = *value;
                    primaryFilled = true;
                }
            } else if (!secondaryFilled) {
                // Any phone that is not mobile lands here, such as home, work or one with no use
                // at all. Later ones are ignored.
                data.secondaryPhone = *value;
                secondaryFilled = true;
            }
        } else if (*system == kEmail && !emailFilled) {
            data.email = *value;
            emailFilled = true;
        }
    }

    // A flat "ssn" that is present settles the matter, even as an empty text; the identifiers are
    // searched only without it.
    if (const Json *ssn = member(document, "ssn"))
        assign(data.ssn, readString(ssn));
    else
        assign(data.ssn, findIdentifierValue(document));

    // The alternative is a callable so that the nested lookup runs only if the flat key is absent
    // or null. An empty text under the flat key is taken and clears the field.
    const auto flatElse = [&document](const char *key, const auto &alternative) -> Text {
        if (const Json *value = member(document, key))
            return readString(value);
        return alternative();
    };
    // Builds the alternative for flatElse(). The key is captured by value because the inner lambda
    // is used after this call has returned.
    const auto profileValue = [&document](const char *key) {
        return [&document, key] { return readProfileValue(document, key); };
    };

    assign(data.sexAssignedAtBirth, flatElse("sex_assigned_at_birth", [&] {
               return readExtensionValue(document, birthSexExtensionUrl);
           }));
    assign(data.genderIdentity, flatElse("gender_identity", [&] {
               return readExtensionValue(document, genderIdentityExtensionUrl);
           }));
    assign(data.pronouns, flatElse("pronouns", profileValue("pronouns")));
    assign(data.maritalStatus, flatElse("marital_status", [&] { return readMaritalStatusCode(document); }));
    assign(data.preferredLanguage,
           flatElse("preferred_language_code", [&] { return readPreferredLanguageCode(document); }));
    assign(data.race, readString(member(document, "race")));
    assign(data.ethnicity, readString(member(document, "ethnicity")));
    assign(data.occupation, flatElse("occupation", profileValue("occupation")));
    assign(data.employer, flatElse("employer", profileValue("employer")));
    assign(data.educationLevel, flatElse("education_level", profileValue("educationLevel")));
    assign(data.religion, flatElse("religion", profileValue("religion")));
    assign(data.primaryCareProvider, flatElse("primary_care_provider", profileValue("primaryCareProvider")));

    // A birth date that does not parse clears the date rather than keeping
    // one the server no longer holds.
    if (birthDate != nullptr)
        data.dateOfBirth = parseIsoDate(QString::fromStdString(birthDate->get<std::string>()));

    // Address: only the first entry counts, whatever its use.
    const DemographicsRows addresses = readMapList(firstPresent(document, {"address", "addresses"}));
    if (!addresses.isEmpty()) {
        const DemographicsRow &address = addresses.first();
        // Reads both address forms. "line" is preferred, and each of the two form lines falls back
        // to its flat key by itself: with one entry in "line", the second still comes from
        // "address_line2".
        const QStringList lines = readStringList(member(address, "line"));
        if (!lines.isEmpty())
            data.addressLine1 = lines.at(0);
        else
            assign(data.addressLine1, readString(member(address, "address_line1")));
        if (lines.size() >= 2)
            data.addressLine2 = lines.at(1);
        else
            assign(data.addressLine2, readString(member(address, "address_line2")));
        assign(data.city, readString(member(address, "city")));
        assign(data.state, readString(member(address, "state")));
        assign(data.zipCode, readString(address, {"postalCode", "zip_code"}));
        assign(data.country, readString(member(address, "country")));
    }

    // Emergency contact: a flagged contact, else the first one; guardian rows
    // carry no flag, so without a flagged contact the first guardian is it.
    const Json noProfile = Json::object();
    // An empty object stands in for a missing "_profile", so the lookups below need no null check.
    // It is a named local because the reference has to stay valid to the end of the function.
    const Json &profileObject = profile != nullptr ? *profile : noProfile;
    DemographicsRows contacts = readMapList(member(profileObject, "contacts"));
    // Added after the profile's contacts, so an unflagged row here is chosen only when the profile
    // has none.
    contacts += readMapList(member(document, "contacts"));
    if (!contacts.isEmpty()) {
        const DemographicsRow *chosen = &contacts.first();
        for (const DemographicsRow &entry : contacts) {
            if (isJsonTrue(entry, "is_primary") || isJsonTrue(entry, "isEmergencyContact")
                || isJsonTrue(entry, "is_emergency_contact")) {
                chosen = &entry;
                break;
            }
        }
        // A ready display name goes first, then the flat first and last names, then "name". Each
        // step runs only if the one before gave nothing.
        Text name = readString(member(*chosen, "display_name"));
        if (!name)
            name = concatName(*chosen, data.emergencyContactName);
        if (!name)
            name = readContactName(*chosen);
        assign(data.emergencyContactName, name);
        assign(data.emergencyContactPhone, readContactPhone(*chosen));
        assign(data.emergencyContactRelationship, readString(*chosen, {"relationship_code", "relationship"}));
    }

    // Insurance: the flagged primary coverage, else the first; the secondary
    // is another entry, never the primary read twice.
    const DemographicsRows coverages = readMapList(member(document, "coverages"));
    if (!coverages.isEmpty()) {
        // Row 0 is the primary when none is flagged; with several flagged rows the first of them
        // is.
        qsizetype primary = 0;
        for (qsizetype i = 0; i < coverages.size(); ++i) {
            if (isJsonTrue(coverages.at(i), "is_primary")) {
                primary = i;
                break;
            }
        }
        // The same three members fill either group of form fields; a member the coverage lacks
        // leaves its field as it was.
        const auto fill = [](const Json &coverage, QString &provider, QString &policy, QString &group) {
            assign(provider, readString(member(coverage, "payor_name")));
            assign(policy, readString(member(coverage, "member_id")));
            assign(group, readString(member(coverage, "group_number")));
        };
        fill(coverages.at(primary), data.insuranceProvider, data.insurancePolicyNumber,
             data.insuranceGroupNumber);
        if (coverages.size() >= 2) {
            // Searches for an unflagged row first. With rows A, B flagged and C, the primary is B
            // and the secondary A.
            qsizetype secondary = -1;
            for (qsizetype i = 0; i < coverages.size() && secondary < 0; ++i) {
                if (i != primary && !isJsonTrue(coverages.at(i), "is_primary"))
                    secondary = i;
            }
            // Reached when the other rows are flagged as well. With three flagged rows the primary
            // is row 0 and the last one, row 2, becomes the secondary.
            if (secondary < 0)
                secondary = primary == coverages.size() - 1 ? coverages.size() - 2 : coverages.size() - 1;
            fill(coverages.at(secondary), data.secondaryInsuranceProvider,
                 data.secondaryInsurancePolicyNumber, data.secondaryInsuranceGroupNumber);
        }
    }

    PatientProfileLoadResult result;
    result.formData = std::move(data);
    result.guardianRows = readMapList(member(document, "guardians"));
    // Here an empty "guardians" counts like a missing one, and the profile's copy of the rows is
    // used.
    if (result.guardianRows.isEmpty())
        result.guardianRows = readMapList(member(profileObject, "contacts"));
    // Presence decides here, not content: an empty "advanceDirectives" array gives no rows, and
    // the document's own list is not read.
    if (const Json *directives = member(profileObject, "advanceDirectives"))
        result.advanceDirectiveRows = readMapList(directives);
    else
        result.advanceDirectiveRows = readMapList(member(document, "advance_directives"));
    return result;
}

// Gives the form its starting values from the record alone. Missing texts become empty, since the
// form has no notion of an absent text.
PatientDemographicsFormData PatientProfileMapper::fromPatient(const Patient &patient)
{
    PatientDemographicsFormData form;
// The macro expands to one assignment for each field in the shared list, so a field added there
// has to exist under the same name in both types. The special cases follow the expansion, so that
// it cannot overwrite their defaults.
#define NP_DEMOGRAPHICS_FROM_PATIENT(name) form.name = patient.name.value_or(QString());
    NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_FROM_PATIENT)
#undef NP_DEMOGRAPHICS_FROM_PATIENT
    form.country = patient.country.value_or(QStringLiteral("USA"));
    // The default replaces a missing value only; an empty text on the record stays empty.
    form.preferredLanguage = patient.preferredLanguage.value_or(QStringLiteral("English"));
    form.lastName = isEmptyText(patient.lastName) ? inferLastNameFromDisplay(patient) : *patient.lastName;
    // With no stored date the form keeps its initial one, and a stored text that does not parse
    // gives none.
    if (!isEmptyText(patient.dob))
        form.dateOfBirth = parseIsoDate(*patient.dob);
    return form;
}

// Starts from a copy of the record, so what the form does not cover is carried over. A field
// blanked in the form becomes absent in the result.
Patient PatientProfileMapper::toPatient(const Patient &patient, const PatientDemographicsFormData &form)
{
    Patient updated = patient;
#define NP_DEMOGRAPHICS_TO_PATIENT(name) updated.name = nullIfBlank(form.name);
    NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_TO_PATIENT)
#undef NP_DEMOGRAPHICS_TO_PATIENT
    updated.dob = isoDate(form.dateOfBirth);
    // Takes the fallback from the record passed in, and the same function feeds the payload, so
    // both show the same gender.
    updated.gender = genderFor(patient, form);
    return updated;
}

// Collects the members first, some of them null or empty, and prunes the top level at the end. The
// medical record number and the birthplace come from the record, the other values mostly from the
// form. The guardian and directive rows are written both at the top level and in "_profile".
Json PatientProfileMapper::buildPatchPayload(const Patient &patient, const PatientDemographicsFormData &form,
                                             const DemographicsRows &guardians,
                                             const DemographicsRows &advanceDirectives)
{
    // Built once because the same list goes out under "telecoms" and "telecom".
    const Json telecom = telecomList(form);
    Json body{{"resourceType", "Patient"},
              {"mrn", textOrNull(patient.mrn)},
              {"birth_date", textOrNull(isoDate(form.dateOfBirth))},
              {"gender", textOrNull(genderFor(patient, form))},
              {"sex_assigned_at_birth", textOrNull(form.sexAssignedAtBirth)},
              {"gender_identity", textOrNull(form.genderIdentity)},
              {"pronouns", textOrNull(form.pronouns)},
              {"ssn", textOrNull(form.ssn)},
              {"marital_status", textOrNull(form.maritalStatus)},
              {"preferred_language_code", textOrNull(form.preferredLanguage)},
              {"birth_city", textOrNull(patient.birthCity)},
              {"birth_state", textOrNull(patient.birthState)},
              {"birth_country", textOrNull(patient.birthCountry)},
              {"occupation", textOrNull(form.occupation)},
              {"employer", textOrNull(form.employer)},
              {"education_level", textOrNull(form.educationLevel)},
              {"religion", textOrNull(form.religion)},
              {"primary_care_provider", textOrNull(form.primaryCareProvider)},
              // Read back from these keys on load, so they are written here.
              {"race", textOrNull(form.race)},
              {"ethnicity", textOrNull(form.ethnicity)},
              {"names", Json::array({flatNameObject(form)})},
              {"addresses", Json::array({flatAddressObject(form)})},
              {"telecoms", telecom},
              {"contacts", contactList(form)},
              {"coverages", coverageList(form)},
              {"guardians", rowList(guardians)},
              {"advance_directives", rowList(advanceDirectives)}};

    const Json name = fhirNameObject(form);
    // "use" is always there, so more than one member means that some part of the name is filled
    // in. A preferred name alone is enough.
    if (name.size() > 1)
        body["name"] = Json::array({name});
    if (!telecom.empty())
        body["telecom"] = telecom;
    const Json address = fhirAddressObject(form);
    // "use" and "type" do not count: an address of two members is a blank one and is left out.
    if (address.size() > 2)
        body["address"] = Json::array({address});
    // These may be empty arrays or an empty object; the loop below removes them then.
    body["identifier"] = identifierList(form);
    body["communication"] = communicationList(form);
    body["extension"] = extensionList(form);
    body["_profile"] = profileObject(form, guardians, advanceDirectives);

    // Empty members go; nested objects keep their nulls.
    Json cleaned = Json::object();
    // Looks at the top level alone. A blank occupation is therefore missing from the result, while
    // a blank city remains as null inside "addresses". The order of the members is kept, as the
    // type is an ordered JSON.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!isEmptyMember(it.value()))
            cleaned[it.key()] = it.value();
    }
    return cleaned;
}

} // namespace np
