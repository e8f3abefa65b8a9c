#include "app/workspace/billing_mdm_workspace.h"

#include "app/workspace/billing_evidence.h"
#include "foundation/format_exception.h"

#include <QDate>
#include <QRegularExpression>

#include <array>

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace billing_rules;

struct MdmLevel {
    const char *code;
    const char *label;
};

constexpr std::array<MdmLevel, 4> kLevels{{
    {"straightforward", "Straightforward"},
    {"low", "Low"},
    {"moderate", "Moderate"},
    {"high", "High"},
}};

const MdmLevel *findLevel(const Json &json)
{
    if (!json.is_string())
        return nullptr;
    for (const auto &level : kLevels)
        if (json.get_ref<const std::string &>() == level.code)
            return &level;
    return nullptr;
}

[[noreturn]] void invalid()
{
    throw FormatException(QStringLiteral("Unsupported billing MDM evidence"));
}

void require(bool rule)
{
    if (!rule)
        invalid();
}

// --- The coding record's check of an available code reference, with its own
// messages: an attestation stands on the same reference rules as the coding
// record it was confirmed against. ---

[[noreturn]] void codingFailure(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

// "YYYY-MM-DD" naming a day that exists: read and written back unchanged, so
// 30 February or month 13 is refused instead of rolled over.
bool isCalendarDate(const Json &json)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    const auto text = textOf(json);
    if (!text || !form.match(*text).hasMatch())
        return false;
    const QDate date = QDate::fromString(*text, Qt::ISODate);
    return date.isValid() && date.toString(Qt::ISODate) == *text;
}

void requireCodingId(const Json &json)
{
    static const QRegularExpression form(QStringLiteral("^[a-zA-Z0-9_.:-]+$"));
    const auto text = textOf(json);
    if (!text || text->trimmed().isEmpty() || text->size() > 160 || !form.match(*text).hasMatch())
        codingFailure("Invalid coding identifier");
}

void requireCodingText(const Json &json, qsizetype maxLength)
{
    const auto text = textOf(json);
    if (!text || text->trimmed().isEmpty() || text->size() > maxLength)
        codingFailure("Invalid coding response");
}

void requireCodingHash(const Json &json)
{
    static const QRegularExpression form(QStringLiteral("^[a-f0-9]{64}$"));
    const auto text = textOf(json);
    if (!text || !form.match(*text).hasMatch())
        codingFailure("Invalid coding fingerprint");
}

// The member, or null when absent: the check stands on its own and may be
// handed an object it has not seen the keys of.
const Json &memberOf(const Json &object, const char *key)
{
    static const Json none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

QString dateText(const Json &json)
{
    return QString::fromStdString(json.get_ref<const std::string &>());
}

void validateAvailableCodingReference(const Json &reference, const Json &serviceDate)
{
    if (!isText(memberOf(reference, "status"), "available"))
        codingFailure("Invalid available coding reference");
    requireCodingId(memberOf(reference, "referenceId"));
    requireCodingId(memberOf(reference, "accessBindingId"));
    requireCodingText(memberOf(reference, "version"), 512);
    requireCodingHash(memberOf(reference, "contentSha256"));

    const Json &from = memberOf(reference, "effectiveFrom");
    const Json &through = memberOf(reference, "effectiveThrough");
    if (!isCalendarDate(serviceDate) || !isCalendarDate(from) || !isCalendarDate(through)
        || dateText(from) > dateText(through))
        codingFailure("Invalid coding reference dates");
    const QString service = dateText(serviceDate);
    const QString fromText = dateText(from);
    const QString throughText = dateText(through);

    if (reference.contains("selectionPolicy")) {
        // The one policy there is: a tenant may keep the 2025 CPT edition for
        // services dated in 2026, after that edition's range has ended.
        const Json &policy = memberOf(reference, "selectionPolicy");
        if (!policy.is_object())
            codingFailure("Invalid coding response");
        const bool prior = hasExactKeys(policy, {"mode", "editionYear", "serviceYear"})
                           && isText(memberOf(reference, "family"), "cpt") && isText(memberOf(reference, "version"), "CPT2025")
                           && isText(memberOf(policy, "mode"), "tenant_authorized_prior_edition")
                           && isText(memberOf(policy, "editionYear"), "2025") && isText(memberOf(policy, "serviceYear"), "2026")
                           && fromText.startsWith(u"2025-") && throughText.startsWith(u"2025-")
                           && service.startsWith(u"2026-") && service > throughText;
        if (!prior)
            codingFailure("Invalid coding reference selection policy");
        return;
    }
    if (service < fromText || service > throughText)
        codingFailure("Invalid coding reference dates");
}

// --- end of the coding reference check ---

std::string encoded(const Json &json)
{
    try {
        return json.dump();
    } catch (const nlohmann::json::exception &) {
        // Only a value built in memory can hold a string that is not UTF-8.
        invalid();
    }
}

} // namespace

BillingMdmOption::BillingMdmOption(QString level, QString label, bool suggested)
    : m_level(std::move(level)), m_label(std::move(label)), m_suggested(suggested)
{
}

BillingMdmOption BillingMdmOption::fromJson(const Json &json, const std::optional<QString> &suggestedLevel)
{
    require(hasExactKeys(json, {"level", "label"}));
    const MdmLevel *level = findLevel(json["level"]);
    require(level != nullptr);
    require(isText(json["label"], level->label));
    const QString code = QString::fromLatin1(level->code);
    return BillingMdmOption(code, QString::fromLatin1(level->label), suggestedLevel == code);
}

Json BillingMdmOption::toJson() const
{
    return Json{{"level", m_level.toStdString()}, {"label", m_label.toStdString()}};
}

BillingMdmAttestation BillingMdmAttestation::fromJson(const Json &json)
{
    require(hasExactKeys(json, {"schemaVersion", "statementVersion", "mdmLevel", "mdmLevelConfirmed", "actorUserId",
                                "confirmedAt", "serviceContext", "reference", "catalog"}));
    const Json &context = json["serviceContext"];
    const Json &reference = json["reference"];
    const Json &catalog = json["catalog"];
    require(context.is_object() && reference.is_object() && catalog.is_object());

    require(hasExactKeys(context, {"schemaVersion", "serviceDate", "serviceFamily", "patientStatus", "codingMethod"}));
    require(reference.contains("selectionPolicy")
                ? hasExactKeys(reference, {"status", "family", "referenceId", "version", "contentSha256",
                                           "effectiveFrom", "effectiveThrough", "accessBindingId", "selectionPolicy"})
                : hasExactKeys(reference, {"status", "family", "referenceId", "version", "contentSha256",
                                           "effectiveFrom", "effectiveThrough", "accessBindingId"}));
    validateAvailableCodingReference(reference, context["serviceDate"]);
    require(hasExactKeys(catalog, {"family", "referenceId", "referenceVersion", "code", "display"}));

    require(isText(json["schemaVersion"], "billing-mdm-attestation-v1"));
    require(isText(json["statementVersion"], "personal-em-mdm-v1"));
    require(json["mdmLevelConfirmed"].is_boolean() && json["mdmLevelConfirmed"].get<bool>());
    const MdmLevel *level = findLevel(json["mdmLevel"]);
    require(level != nullptr);
    require(isActorUserId(json["actorUserId"]));
    require(isZonedDateTime(json["confirmedAt"]));
    require(isText(context["schemaVersion"], "coding-service-context-v1"));
    require(isText(context["codingMethod"], "mdm"));
    require(isText(reference["status"], "available"));
    require(isText(reference["family"], "cpt"));
    require(isText(catalog["family"], "cpt"));
    require(catalog["referenceId"] == reference["referenceId"]);
    require(catalog["referenceVersion"] == reference["version"]);
    static const QRegularExpression codeForm(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    const auto code = billing_rules::textOf(catalog["code"]);
    require(code && codeForm.match(*code).hasMatch());

    BillingMdmAttestation attestation;
    attestation.m_mdmLevel = QString::fromLatin1(level->code);
    attestation.m_code = *code;
    attestation.m_actorUserId = *billing_rules::textOf(json["actorUserId"]);
    attestation.m_referenceJson = encoded(reference);
    return attestation;
}

QString BillingMdmAttestation::levelLabel() const
{
    for (const auto &level : kLevels)
        if (m_mdmLevel == QLatin1String(level.code))
            return QString::fromLatin1(level.label);
    return m_mdmLevel;
}

QString BillingMdmAttestation::statement() const
{
    return QStringLiteral("Medical decision making complexity for this encounter: ") + levelLabel() + u'.';
}

Json BillingMdmAttestation::reference() const
{
    Json decoded = Json::parse(m_referenceJson, nullptr, false);
    if (!decoded.is_object())
        invalid();
    return decoded;
}

Json BillingMdmAttestation::toInput() const
{
    return Json{{"mdmLevel", m_mdmLevel.toStdString()}, {"mdmLevelConfirmed", true}};
}

BillingMdmWorkspace BillingMdmWorkspace::fromJson(const Json &json, const std::optional<Json> &revisionAttestation)
{
    require(hasExactKeys(json, {"schemaVersion", "levels", "suggestion", "attestation", "referenceStatus",
                                "referenceReason"}));
    require(isText(json["schemaVersion"], "billing-mdm-workspace-v1"));

    std::optional<QString> suggestedLevel;
    const Json &suggestion = json["suggestion"];
    if (!suggestion.is_null()) {
        require(hasExactKeys(suggestion, {"level", "evidenceRefs"}));
        const MdmLevel *level = findLevel(suggestion["level"]);
        require(level != nullptr);
        const Json &refs = suggestion["evidenceRefs"];
        require(refs.is_array());
        for (const auto &ref : refs)
            require(ref.is_string() && !ref.get_ref<const std::string &>().empty());
        suggestedLevel = QString::fromLatin1(level->code);
    }

    BillingMdmWorkspace workspace;
    const Json &levels = json["levels"];
    if (levels.is_array()) {
        for (const auto &element : levels) {
            // More than four options can only repeat a level.
            require(workspace.m_levels.size() < static_cast<qsizetype>(kLevels.size()));
            BillingMdmOption option = BillingMdmOption::fromJson(element, suggestedLevel);
            for (const auto &earlier : workspace.m_levels)
                require(earlier.level() != option.level());
            workspace.m_levels.append(std::move(option));
        }
    }

    const Json &reason = json["referenceReason"];
    require(isOneOf(json["referenceStatus"], {"available", "unavailable"}));
    require(reason.is_null() || reason.is_string());
    require(!isText(json["referenceStatus"], "available") || reason.is_null());

    const Json &attestation = json["attestation"];
    require(sameMdmEvidence(&attestation, revisionAttestation ? &*revisionAttestation : nullptr));
    if (!attestation.is_null()) {
        require(attestation.is_object());
        workspace.m_attestation = BillingMdmAttestation::fromJson(attestation);
    }
    return workspace;
}

QList<BillingMdmOption> BillingMdmWorkspace::resolvedOptions() const
{
    return m_levels.isEmpty() ? defaultOptions() : m_levels;
}

QList<BillingMdmOption> BillingMdmWorkspace::defaultOptions()
{
    QList<BillingMdmOption> options;
    for (const auto &level : kLevels)
        options.append(BillingMdmOption(QString::fromLatin1(level.code), QString::fromLatin1(level.label), false));
    return options;
}

} // namespace np
