/*
 * Reads the MDM block of a draft into checked objects and builds the sentence and the save input
 * from them. BillingMdmWorkspace::fromJson() is the entry point: it reads the suggestion, then the
 * options that are marked by it, then the saved statement through
 * BillingMdmAttestation::fromJson(). Reading is all or nothing, since a failed rule throws before
 * an object is returned. One table of levels supplies the accepted codes, their labels and the
 * default options, so these cannot drift apart.
 */
#include "app/workspace/billing_mdm_workspace.h"

#include "app/workspace/coding_workspace.h"

#include "app/workspace/billing_evidence.h"
#include "foundation/identifiers.h"

#include <QDate>
#include <QRegularExpression>

#include <array>

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace billing_rules;

using MdmLevel = CodeLabel;

// The order here is the order of the default options, and the size is the limit on options in a
// block. Codes are compared with the JSON and saved; labels are shown and must match the JSON
// exactly.
constexpr std::array<CodeLabel, 4> kLevels{{
    {"straightforward", "Straightforward"},
    {"low", "Low"},
    {"moderate", "Moderate"},
    {"high", "High"},
}};

const MdmLevel *findLevel(const Json &json)
{
    return findCode(json, kLevels);
}

constexpr char kInvalid[] = "Unsupported billing MDM evidence";

void require(bool rule)
{
    billing_rules::require(rule, kInvalid);
}

[[noreturn]] void invalid()
{
    refuse(kInvalid);
}

// Patterns end in "\z": a "$" would also match before a final line break.

// Kept only when it can be written back as it came: a value built in memory
// can hold a string that is not UTF-8.
const Json &writable(const Json &json)
{
    // dump() throws on a string that is not UTF-8. The text is thrown away; only the fact that it
    // could be produced matters, and the library's exception is turned into this document's own
    // error.
    try {
        (void)json.dump();
    } catch (const nlohmann::json::exception &) {
        invalid();
    }
    return json;
}

} // namespace

BillingMdmOption::BillingMdmOption(QString level, QString label, bool suggested)
    : m_level(std::move(level))
    , m_label(std::move(label))
    , m_suggested(suggested)
{
}

BillingMdmOption BillingMdmOption::fromJson(const Json &json, const std::optional<QString> &suggestedLevel)
{
    // The keys are checked before json["level"] is read, because operator[] on a const JSON object
    // must not be given a missing key. The other readers here keep the same order.
    require(hasExactKeys(json, {"level", "label"}));
    const MdmLevel *level = findLevel(json["level"]);
    require(level != nullptr);
    // The label must belong to the level: "low" with "Low" passes, "low" with "High" is refused.
    require(isText(json["label"], level->label));
    const QString code = QString::fromLatin1(level->code);
    // Without a suggestion the optional equals no code, so the option is not marked.
    return BillingMdmOption(code, QString::fromLatin1(level->label), suggestedLevel == code);
}

Json BillingMdmOption::toJson() const
{
    return Json{{"level", m_level.toStdString()}, {"label", m_label.toStdString()}};
}

BillingMdmAttestation BillingMdmAttestation::fromJson(const Json &json)
{
    require(hasExactKeys(json, {"schemaVersion", "statementVersion", "mdmLevel", "mdmLevelConfirmed",
                                "actorUserId", "confirmedAt", "serviceContext", "reference", "catalog"}));
    const Json &context = json["serviceContext"];
    const Json &reference = json["reference"];
    const Json &catalog = json["catalog"];
    // The three nested values must be objects before their keys are examined or read.
    require(context.is_object() && reference.is_object() && catalog.is_object());

    require(hasExactKeys(context,
                         {"schemaVersion", "serviceDate", "serviceFamily", "patientStatus", "codingMethod"}));
    // "selectionPolicy" is the one optional key. Choosing the expected set by its presence still
    // refuses other additional keys.
    require(reference.contains("selectionPolicy")
                ? hasExactKeys(reference,
                               {"status", "family", "referenceId", "version", "contentSha256",
                                "effectiveFrom", "effectiveThrough", "accessBindingId", "selectionPolicy"})
                : hasExactKeys(reference, {"status", "family", "referenceId", "version", "contentSha256",
                                           "effectiveFrom", "effectiveThrough", "accessBindingId"}));
    // This check can throw its own message, and it runs before the level, actor and time are
    // examined, so a bad reference is reported ahead of faults in those.
    validateAvailableCodingReference(reference, context["serviceDate"]);
    require(hasExactKeys(catalog, {"family", "referenceId", "referenceVersion", "code", "display"}));

    require(isText(json["schemaVersion"], "billing-mdm-attestation-v1"));
    require(isText(json["statementVersion"], "personal-em-mdm-v1"));
    // The type is tested first because get<bool>() on another type throws the library's exception
    // instead of this document's error. A false value or the number 1 is refused.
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
    // The code must come from the very reference that was checked above, so both its id and its
    // version have to agree.
    require(catalog["referenceId"] == reference["referenceId"]);
    require(catalog["referenceVersion"] == reference["version"]);
    // One to sixteen ASCII letters or digits: "99214" passes, while "99214" followed by a line
    // break does not.
    static const QRegularExpression codeForm(QStringLiteral("^[A-Za-z0-9]{1,16}\\z"));
    const auto code = billing_rules::textOf(catalog["code"]);
    require(code && codeForm.match(*code).hasMatch());

    // Built only after every rule has passed. The confirmation time, service context and catalog
    // display are not kept; of the catalog only the code is.
    BillingMdmAttestation attestation;
    attestation.m_mdmLevel = QString::fromLatin1(level->code);
    attestation.m_code = *code;
    attestation.m_actorUserId = *billing_rules::textOf(json["actorUserId"]);
    attestation.m_reference = writable(reference);
    return attestation;
}

QString BillingMdmAttestation::levelLabel() const
{
    return labelOf(m_mdmLevel, kLevels);
}

QString BillingMdmAttestation::statement() const
{
    return statementFor(levelLabel());
}

QString BillingMdmAttestation::statementFor(const QString &levelLabel)
{
    // Expects the label, not the code: "Low" gives "Medical decision making complexity for this
    // encounter: Low."
    return QStringLiteral("Medical decision making complexity for this encounter: ") + levelLabel + u'.';
}

Json BillingMdmAttestation::toInput() const
{
    return Json{{"mdmLevel", m_mdmLevel.toStdString()}, {"mdmLevelConfirmed", true}};
}

BillingMdmWorkspace BillingMdmWorkspace::fromJson(const Json &json,
                                                  const std::optional<Json> &revisionAttestation)
{
    require(hasExactKeys(json, {"schemaVersion", "levels", "suggestion", "attestation", "referenceStatus",
                                "referenceReason"}));
    require(isText(json["schemaVersion"], "billing-mdm-workspace-v1"));

    std::optional<QString> suggestedLevel;
    const Json &suggestion = json["suggestion"];
    // A null suggestion is valid and leaves all options unmarked. A present one needs a known
    // level, and each evidence reference must be a non-empty string, though the list itself may be
    // empty.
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
    // A value that is not an array adds no options, and resolvedOptions() then falls back to the
    // defaults.
    if (levels.is_array()) {
        for (const auto &element : levels) {
            // More than four options can only repeat a level.
            require(workspace.m_levels.size() < static_cast<qsizetype>(kLevels.size()));
            BillingMdmOption option = BillingMdmOption::fromJson(element, suggestedLevel);
            // A level may appear once only, so that a chosen level code identifies a single
            // option.
            for (const auto &earlier : workspace.m_levels)
                require(earlier.level() != option.level());
            workspace.m_levels.append(std::move(option));
        }
    }

    const Json &reason = json["referenceReason"];
    require(isOneOf(json["referenceStatus"], {"available", "unavailable"}));
    require(reason.is_null() || reason.is_string());
    // A reason may accompany only "unavailable"; "available" requires null. An unavailable
    // reference may still have a null reason.
    require(!isText(json["referenceStatus"], "available") || reason.is_null());

    const Json &attestation = json["attestation"];
    // The block and the note revision must carry the same statement. Null in the block matches an
    // absent key in the revision, but a statement on one side only is refused.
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
        options.append(
            BillingMdmOption(QString::fromLatin1(level.code), QString::fromLatin1(level.label), false));
    return options;
}

} // namespace np
