/*
 * Converts account setup data between JSON, Qt variant maps and typed values, refusing whatever
 * breaks the rules with a FormatException. Two tables hold the wire words, and
 * isAllowedEnrollmentPair() says which action may go with which status.
 * ClinicianEnrollment::fromJson() first reads the vocabulary, then checks the members against each
 * other, and leaves the professional details to their own fromJson(). Details on their way out
 * pass through that same reader in toRegistrationJson(), so sent and received details obey one set
 * of limits. The variant map functions check nothing.
 */
#include "app/clinician/clinician_enrollment.h"

#include "foundation/format_exception.h"

#include <QRegularExpression>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// Both directions of the conversion use this table. A new status needs a row here, a larger array
// size and a case in isAllowedEnrollmentPair(); without the row its wire word is refused and its
// own wire text is empty.
const std::array<std::pair<ClinicianEnrollmentStatus, const char *>, 8> kStatuses{{
    {ClinicianEnrollmentStatus::detailsRequired, "details_required"},
    {ClinicianEnrollmentStatus::preparing, "preparing"},
    {ClinicianEnrollmentStatus::ready, "ready"},
    {ClinicianEnrollmentStatus::reviewRequired, "review_required"},
    {ClinicianEnrollmentStatus::interrupted, "interrupted"},
    {ClinicianEnrollmentStatus::retryRequired, "retry_required"},
    {ClinicianEnrollmentStatus::actionRequired, "action_required"},
    {ClinicianEnrollmentStatus::restricted, "restricted"},
}};

// An action listed here is still refused in a response until isAllowedEnrollmentPair() accepts it
// for some status.
const std::array<std::pair<ClinicianEnrollmentAction, const char *>, 12> kActions{{
    {ClinicianEnrollmentAction::submitDetails, "submit_details"},
    {ClinicianEnrollmentAction::resume, "resume"},
    {ClinicianEnrollmentAction::wait, "wait"},
    {ClinicianEnrollmentAction::refreshSession, "refresh_session"},
    {ClinicianEnrollmentAction::selectHcp, "select_hcp"},
    {ClinicianEnrollmentAction::finishSetup, "finish_setup"},
    {ClinicianEnrollmentAction::awaitReview, "await_review"},
    {ClinicianEnrollmentAction::resumeAfterDelay, "resume_after_delay"},
    {ClinicianEnrollmentAction::retry, "retry"},
    {ClinicianEnrollmentAction::completeRequiredStep, "complete_required_step"},
    {ClinicianEnrollmentAction::contactSupport, "contact_support"},
    {ClinicianEnrollmentAction::accessReview, "access_review"},
}};

template<typename Enum, std::size_t N>
QString wireOf(const std::array<std::pair<Enum, const char *>, N> &table, Enum value)
{
    for (const auto &[known, wire] : table) {
        if (known == value)
            return QString::fromLatin1(wire);
    }
    // A value without a row gives a null string, not an exception.
    return {};
}

// The match is exact and case-sensitive: "ready" is found, "Ready" gives none.
template<typename Enum, std::size_t N>
std::optional<Enum> fromWire(const std::array<std::pair<Enum, const char *>, N> &table, const QString &value)
{
    for (const auto &[known, wire] : table) {
        if (value == QLatin1String(wire))
            return known;
    }
    return std::nullopt;
}

// One sentence for each group of checks, so the text of the exception tells which group failed.
const QString kDetailsInvalid = u"Professional details are invalid."_s;
const QString kResponseInvalid = u"Account setup response is invalid."_s;
const QString kAuthorityInconsistent = u"Account setup authority is inconsistent."_s;
const QString kSavedDetailsInvalid = u"Saved professional details are invalid."_s;
const QString kWorkspaceInvalid = u"Account workspace response is invalid."_s;
const QString kWorkspaceMissing = u"Prepared workspace is missing."_s;
const QString kWorkspaceInconsistent = u"Account workspace response is inconsistent."_s;
const QString kRetryInvalid = u"Account retry response is invalid."_s;

// Absent and null read alike.
const Json *presentMember(const Json &object, const char *key)
{
    // The returned pointer points into `object` and is good only while that object lives
    // unchanged. A value that is not an object has no members to find and gives null too.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

// Chooses the set of control characters that readText() refuses.
enum class TextKind { singleLine, multiLine };

// One field under the text rule: the length is counted before trimming,
// control characters are refused (notes keep tab and line breaks), a
// required value must not be blank and a blank optional one is none.
std::optional<QString> readText(const Json &object, const char *key, qsizetype maxLength, bool required,
                                TextKind kind)
{
    static const QRegularExpression singleLineControls(u"[\\x{0000}-\\x{001f}\\x{007f}]"_s);
    // The gaps in the ranges leave out tab (9), line feed (10) and carriage return (13), which are
    // therefore accepted in notes.
    static const QRegularExpression multiLineControls(
        u"[\\x{0000}-\\x{0008}\\x{000b}\\x{000c}\\x{000e}-\\x{001f}\\x{007f}]"_s);
    const Json *value = presentMember(object, key);
    if (!value) {
        if (required)
            throw FormatException(kDetailsInvalid);
        return std::nullopt;
    }
    // Numbers and booleans are refused, not turned into text.
    if (!value->is_string())
        throw FormatException(kDetailsInvalid);
    const QString text = QString::fromStdString(value->get<std::string>());
    // The size is in UTF-16 units, so an emoji outside the basic plane counts as two. With a limit
    // of 10, ten letters and a trailing blank make 11 and are refused, although the trimmed text
    // would fit.
    if (text.size() > maxLength)
        throw FormatException(kDetailsInvalid);
    const auto &controls = kind == TextKind::singleLine ? singleLineControls : multiLineControls;
    // Tested on the untrimmed text, so a single-line value ending in a line break is refused
    // instead of being trimmed into shape.
    if (text.contains(controls))
        throw FormatException(kDetailsInvalid);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        if (required)
            throw FormatException(kDetailsInvalid);
        return std::nullopt;
    }
    return trimmed;
}

Json textOrNull(const std::optional<QString> &text)
{
    // A missing value becomes an explicit null, so the key stays in the object; readText() reads
    // that null back as none.
    return text ? Json(text->toStdString()) : Json();
}

bool isIsoDateTime(const Json &value)
{
    if (!value.is_string())
        return false;
    const QString text = QString::fromStdString(value.get<std::string>());
    // A date alone is not a moment to wait for.
    if (!text.contains(u'T'))
        return false;
    // The form alone is not enough: month 13 has the right shape but gives an invalid date. Qt
    // takes a text without an offset as local time.
    return QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
}

} // namespace

QString wireValueOf(ClinicianEnrollmentStatus status)
{
    return wireOf(kStatuses, status);
}

QString wireValueOf(ClinicianEnrollmentAction action)
{
    return wireOf(kActions, action);
}

std::optional<ClinicianEnrollmentStatus> enrollmentStatusFromWire(const QString &value)
{
    return fromWire(kStatuses, value);
}

std::optional<ClinicianEnrollmentAction> enrollmentActionFromWire(const QString &value)
{
    return fromWire(kActions, value);
}

// Tells whether a status may come with this action, or with none. fromJson() relies on it to
// refuse pairs whose two words are each known but do not belong together.
bool isAllowedEnrollmentPair(ClinicianEnrollmentStatus status,
                             std::optional<ClinicianEnrollmentAction> action)
{
    using S = ClinicianEnrollmentStatus;
    using A = ClinicianEnrollmentAction;
    // False when there is no action, so every status below except ready demands one.
    const auto is = [&action](std::initializer_list<A> allowed) {
        return action && std::find(allowed.begin(), allowed.end(), *action) != allowed.end();
    };
    // There is no default case, so compilers that check enum switches can point out a status that
    // was added but not handled.
    switch (status) {
    case S::detailsRequired:
        return is({A::submitDetails});
    case S::preparing:
        return is({A::resume, A::wait, A::refreshSession, A::selectHcp, A::finishSetup});
    case S::ready:
        // The one status that may stand without an action. The two forms differ later: only ready
        // without an action may carry clinicalWorkspaceReady as true.
        return !action || is({A::selectHcp});
    case S::reviewRequired:
        return is({A::awaitReview});
    case S::interrupted:
        return is({A::resumeAfterDelay});
    case S::retryRequired:
        return is({A::retry});
    case S::actionRequired:
        return is({A::completeRequiredStep});
    case S::restricted:
        return is({A::contactSupport, A::accessReview});
    }
    // Reached only by a value that is none of the listed statuses.
    return false;
}

ClinicianProfessionalDetails ClinicianProfessionalDetails::fromJson(const nlohmann::ordered_json &json)
{
    // Ten ASCII digits: a digit class would also take the digits of other scripts.
    static const QRegularExpression npiPattern(u"^[0-9]{10}$"_s);
    if (!json.is_object())
        throw FormatException(kDetailsInvalid);
    ClinicianProfessionalDetails details;
    // The dereference relies on readText() throwing for a required value that is missing or blank;
    // with `required` true it does not return none.
    details.fullName = *readText(json, "fullName", maxFullNameLength, true, TextKind::singleLine);
    details.designation = *readText(json, "designation", maxDesignationLength, true, TextKind::singleLine);
    details.organization = readText(json, "organization", maxOrganizationLength, false, TextKind::singleLine);
    details.npi = readText(json, "npi", maxNpiLength, false, TextKind::singleLine);
    details.notes = readText(json, "notes", maxNotesLength, false, TextKind::multiLine);
    // Runs on the trimmed text, and a blank number has already become none and skips the test.
    // Nine digits, or ten with a hyphen among them, are refused.
    if (details.npi && !npiPattern.match(*details.npi).hasMatch())
        throw FormatException(kDetailsInvalid);
    return details;
}

nlohmann::ordered_json ClinicianProfessionalDetails::toJson() const
{
    // Writes the fields as they are, without checks, and always all five keys.
    return Json{{"fullName", fullName.toStdString()},
                {"designation", designation.toStdString()},
                {"organization", textOrNull(organization)},
                {"npi", textOrNull(npi)},
                {"notes", textOrNull(notes)}};
}

// Builds the registration body from a copy, leaving this object unchanged. Throws FormatException
// when the details do not pass fromJson(), so fields that came unchecked from a variant map are
// tested here.
nlohmann::ordered_json ClinicianProfessionalDetails::toRegistrationJson() const
{
    ClinicianProfessionalDetails upper = *this;
    // Upper-casing comes before the check because it can lengthen a text: "ß" becomes "SS". The
    // limit thus applies to what is really sent.
    upper.designation = designation.toUpper();
    const ClinicianProfessionalDetails checked = fromJson(upper.toJson());
    return Json{{"schemaVersion", "clinician-enrollment-v1"},
                {"purpose", "clinician_registration"},
                {"fullName", checked.fullName.toStdString()},
                {"designation", checked.designation.toStdString()},
                {"organization", textOrNull(checked.organization)},
                {"npi", textOrNull(checked.npi)},
                {"notes", textOrNull(checked.notes)}};
}

QVariantMap ClinicianProfessionalDetails::toVariantMap() const
{
    // Unlike toJson(), this leaves out an absent optional field instead of writing a null.
    QVariantMap map{{u"fullName"_s, fullName}, {u"designation"_s, designation}};
    if (organization)
        map.insert(u"organization"_s, *organization);
    if (npi)
        map.insert(u"npi"_s, *npi);
    if (notes)
        map.insert(u"notes"_s, *notes);
    return map;
}

// Takes the values as they come, so unfinished input can be held: a missing name or designation
// becomes an empty text, and nothing is trimmed or refused.
ClinicianProfessionalDetails ClinicianProfessionalDetails::fromVariantMap(const QVariantMap &values)
{
    const auto optional = [&values](const QString &key) -> std::optional<QString> {
        const QVariant value = values.value(key);
        // A missing or null entry is none, while an empty text stays a value until fromJson()
        // turns it into none.
        if (!value.isValid() || value.isNull())
            return std::nullopt;
        return value.toString();
    };
    ClinicianProfessionalDetails details;
    details.fullName = values.value(u"fullName"_s).toString();
    details.designation = values.value(u"designation"_s).toString();
    details.organization = optional(u"organization"_s);
    details.npi = optional(u"npi"_s);
    details.notes = optional(u"notes"_s);
    return details;
}

// The order of the steps decides which sentence is thrown when several things are wrong. Nothing
// is returned unless every step passes, so a caller gets no half-filled enrollment.
ClinicianEnrollment ClinicianEnrollment::fromJson(const nlohmann::ordered_json &json)
{
    using S = ClinicianEnrollmentStatus;
    using A = ClinicianEnrollmentAction;
    if (!json.is_object())
        throw FormatException(kResponseInvalid);

    // 1. The vocabulary and the flags.
    const auto textOf = [&json](const char *key) -> std::optional<QString> {
        const Json *value = presentMember(json, key);
        if (!value || !value->is_string())
            return std::nullopt;
        return QString::fromStdString(value->get<std::string>());
    };
    // A missing or non-string version reads as none, which also differs from the expected text and
    // is refused.
    if (textOf("schemaVersion") != QString::fromLatin1(schemaVersionValue))
        throw FormatException(kResponseInvalid);
    const auto statusText = textOf("status");
    const auto status = statusText ? enrollmentStatusFromWire(*statusText) : std::nullopt;
    if (!status)
        throw FormatException(kResponseInvalid);
    std::optional<A> nextAction;
    // No action and an unknown action are kept apart: absent or null leaves none for the pair
    // check to judge, while an unknown word or a non-string fails at once.
    if (const Json *action = presentMember(json, "nextAction")) {
        nextAction = action->is_string()
                         ? enrollmentActionFromWire(QString::fromStdString(action->get<std::string>()))
                         : std::nullopt;
        if (!nextAction)
            throw FormatException(kResponseInvalid);
    }
    if (!isAllowedEnrollmentPair(*status, nextAction))
        throw FormatException(kResponseInvalid);
    const Json *ready = presentMember(json, "clinicalWorkspaceReady");
    const Json *canRetry = presentMember(json, "canRetry");
    const Json *attempts = presentMember(json, "automaticAttemptsRemaining");
    // The attempts must be a whole number from 0 to 3; 2.0 is a floating-point value in JSON and
    // is refused. An unsigned number beyond the signed range turns negative when converted and
    // fails the lower bound.
    if (!ready || !ready->is_boolean() || !canRetry || !canRetry->is_boolean() || !attempts
        || !attempts->is_number_integer() || attempts->get<qint64>() < 0 || attempts->get<qint64>() > 3)
        throw FormatException(kResponseInvalid);

    // 2. The version.
    std::optional<qint64> version;
    if (const Json *value = presentMember(json, "version")) {
        // The unsigned test must come before the signed conversion, which could not hold a larger
        // number. The lowest version accepted is 1.
        if (!value->is_number_integer() || (value->is_number_unsigned() && value->get<quint64>() > INT64_MAX)
            || value->get<qint64>() < 1)
            throw FormatException(kResponseInvalid);
        version = value->get<qint64>();
    }

    // 3. Who says what: the flags must agree with the status.
    const Json *details = presentMember(json, "details");
    const bool detailsRequired = *status == S::detailsRequired;
    // Version and details must both be absent for detailsRequired and both present for any other
    // status, so equality is the failure. A version sent with detailsRequired compares true with
    // true and throws; preparing without a version compares false with false and throws too. Ready
    // with selectHcp must carry a false ready flag, and canRetry must be true exactly for
    // retryRequired.
    if (version.has_value() == detailsRequired || (details != nullptr) == detailsRequired
        || ready->get<bool>() != (*status == S::ready && !nextAction)
        || canRetry->get<bool>() != (*status == S::retryRequired))
        throw FormatException(kAuthorityInconsistent);

    // 4. Saved details are an object.
    if (details && !details->is_object())
        throw FormatException(kSavedDetailsInvalid);

    // 5. The workspace names its kind.
    std::optional<QString> workspaceKind;
    const Json *workspace = presentMember(json, "workspace");
    if (workspace) {
        // A workspace that is not an object gives no kind here and so fails together with a
        // missing or unknown one.
        const Json *kind = workspace->is_object() ? presentMember(*workspace, "kind") : nullptr;
        if (!kind || !kind->is_string()
            || (kind->get<std::string>() != "private" && kind->get<std::string>() != "existing"))
            throw FormatException(kWorkspaceInvalid);
        workspaceKind = QString::fromStdString(kind->get<std::string>());
    }

    // 6. A workspace about to be opened must be named.
    if ((ready->get<bool>() || nextAction == A::selectHcp || nextAction == A::finishSetup) && !workspace)
        throw FormatException(kWorkspaceMissing);

    // 7. …and none exists before the details.
    if (detailsRequired && workspace)
        throw FormatException(kWorkspaceInconsistent);

    // 8. When to come back.
    std::optional<QDateTime> retryAt;
    // Checked for every status, so a malformed time fails the response even where none is needed.
    // Only interrupted requires one.
    if (const Json *value = presentMember(json, "retryAt")) {
        if (!isIsoDateTime(*value))
            throw FormatException(kRetryInvalid);
        retryAt = QDateTime::fromString(QString::fromStdString(value->get<std::string>()), Qt::ISODateWithMs);
    }
    if (*status == S::interrupted && !retryAt)
        throw FormatException(kRetryInvalid);

    // 9. The saved details themselves.
    ClinicianEnrollment enrollment;
    enrollment.status = *status;
    enrollment.nextAction = nextAction;
    enrollment.clinicalWorkspaceReady = ready->get<bool>();
    enrollment.canRetry = canRetry->get<bool>();
    enrollment.version = version;
    enrollment.retryAt = retryAt;
    // Read last, after the response as a whole has proved consistent. A bad field inside throws
    // the professional details sentence, not the saved details one, which stands for a value that
    // is no object.
    if (details)
        enrollment.details = ClinicianProfessionalDetails::fromJson(*details);
    enrollment.workspaceKind = workspaceKind;
    return enrollment;
}

} // namespace np
