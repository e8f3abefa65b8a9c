/*
 * Turns the server's JSON for time-based billing into immutable values and refuses whatever
 * departs from the expected shape. BillingTimeWorkspace::fromJson() is the outer entry: it checks
 * the family list, compares the block's attestation with the one in the note revision, and then
 * parses the estimate and the attestation through their own fromJson(). Each parser checks the
 * exact key set before it reads a key, and a broken rule ends the parse, so no half-filled object
 * is returned.
 */
#include "app/workspace/billing_time_workspace.h"

#include "app/workspace/billing_evidence.h"

#include <array>
#include <cmath>

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace billing_rules;

// Serves both as the list of accepted family codes and as the source of their labels, so a code
// added here is accepted and labelled together. The array size has to grow with it.
constexpr std::array<CodeLabel, 4> kFamilies{{
    {"office_outpatient", "Office / outpatient"},
    {"inpatient_observation", "Inpatient / observation"},
    {"nursing_facility", "Nursing facility"},
    {"home_residence", "Home / residence"},
}};

// The largest integer a JSON number holds exactly.
constexpr qint64 kMaxCaptureMs = 9007199254740991;

bool isFamily(const Json &json)
{
    return findCode(json, kFamilies) != nullptr;
}

void require(bool rule)
{
    // Gives every refusal in this file the same message. The call must stay qualified: a bare
    // require would find this one-argument function first and fail to compile.
    billing_rules::require(rule, "Unsupported billing time evidence");
}

} // namespace

const CaptureTimeEstimate &CaptureTimeEstimate::unavailable()
{
    // Created on first use and kept until the program ends, so the returned reference stays valid.
    static const CaptureTimeEstimate none;
    return none;
}

qint64 CaptureTimeEstimate::suggestedMinutesFor(qint64 activeCaptureMs)
{
    // In floating point as the server computes it; within the captured range
    // this equals the exact integer quotient rounded up.
    return static_cast<qint64>(std::ceil(static_cast<double>(activeCaptureMs) / 30000.0));
}

CaptureTimeEstimate CaptureTimeEstimate::fromJson(const Json &json)
{
    // Must come before the lookups below: reading a missing key from a const JSON object with []
    // is undefined behaviour, not an exception.
    require(hasExactKeys(json, {"schemaVersion", "formulaVersion", "status", "activeCaptureMs",
                                "suggestedMinutes", "sourceBasis", "sourceCompleteness"}));
    require(isText(json["schemaVersion"], "billing-time-estimate-v1"));
    require(isText(json["formulaVersion"], "active-capture-times-two-v1"));
    const Json &status = json["status"];
    // An unavailable estimate must have null in all three value fields, so a leftover number
    // beside this status is refused instead of ignored.
    if (isText(status, "unavailable")) {
        require(json["activeCaptureMs"].is_null() && json["suggestedMinutes"].is_null()
                && json["sourceBasis"].is_null());
        require(isText(json["sourceCompleteness"], "unavailable"));
        return unavailable();
    }
    require(isText(status, "available"));
    // Zero captured time is not an available estimate. The upper bound keeps the conversion to
    // double in suggestedMinutesFor() exact.
    const auto captured = integerIn(json["activeCaptureMs"], 1, kMaxCaptureMs);
    require(captured.has_value());
    const auto suggested = integerIn(json["suggestedMinutes"], 0, std::numeric_limits<qint64>::max());
    // The suggestion is computed again and must agree: 90000 ms needs 3, and 100000 ms needs 4,
    // since 3.33 rounds up. A value that is not an integer leaves `suggested` empty, which is
    // unequal to any number and so is refused as well.
    require(suggested == suggestedMinutesFor(*captured));
    require(isText(json["sourceCompleteness"], "unverified"));
    require(
        isOneOf(json["sourceBasis"], {"ambient_recording_durations", "transient_active_capture_counter"}));

    CaptureTimeEstimate estimate;
    estimate.m_activeCaptureMs = captured;
    estimate.m_suggestedMinutes = suggested;
    estimate.m_sourceBasis = textOf(json["sourceBasis"]);
    return estimate;
}

BillingTimeAttestation BillingTimeAttestation::fromJson(const Json &json)
{
    require(
        hasExactKeys(json, {"schemaVersion", "statementVersion", "qualifyingTimeConfirmed", "serviceFamily",
                            "totalMinutes", "actorUserId", "confirmedAt", "captureEstimate"}));
    require(isText(json["schemaVersion"], "billing-time-attestation-v1"));
    require(isText(json["statementVersion"], "personal-em-time-v1"));
    // A statement with false here is refused outright. The type is tested first because
    // get<bool>() on another type would throw the JSON library's own exception.
    require(json["qualifyingTimeConfirmed"].is_boolean() && json["qualifyingTimeConfirmed"].get<bool>());
    require(isFamily(json["serviceFamily"]));
    // The range also makes the later cast to int lossless.
    const auto minutes = integerIn(json["totalMinutes"], 1, 1440);
    require(minutes.has_value());
    require(isActorUserId(json["actorUserId"]));
    require(isZonedDateTime(json["confirmedAt"]));
    require(json["captureEstimate"].is_object());
    // Parsed only for its checks; the result is dropped because the attestation keeps no estimate.
    // confirmedAt above is likewise checked but not stored.
    CaptureTimeEstimate::fromJson(json["captureEstimate"]);

    BillingTimeAttestation attestation;
    attestation.m_serviceFamily = *textOf(json["serviceFamily"]);
    attestation.m_totalMinutes = static_cast<int>(*minutes);
    attestation.m_actorUserId = *textOf(json["actorUserId"]);
    return attestation;
}

QString BillingTimeAttestation::statement() const
{
    return statementFor(m_totalMinutes);
}

QString BillingTimeAttestation::statementFor(int totalMinutes)
{
    return QStringLiteral("Total E/M time personally spent on the date of this encounter: ")
           + QString::number(totalMinutes)
           + QStringLiteral(" minutes. Time spent performing separately reported services is excluded.");
}

Json BillingTimeAttestation::toInput() const
{
    // The actor and the confirmation time are left out of the input. The flag can be a constant
    // because fromJson() accepts no attestation without it.
    return Json{{"serviceFamily", m_serviceFamily.toStdString()},
                {"totalMinutes", m_totalMinutes},
                {"qualifyingTimeConfirmed", true}};
}

BillingTimeWorkspace BillingTimeWorkspace::fromJson(const Json &json,
                                                    const std::optional<Json> &revisionAttestation)
{
    require(hasExactKeys(json, {"schemaVersion", "captureEstimate", "serviceFamilies", "attestation"}));
    require(isText(json["schemaVersion"], "billing-time-workspace-v1"));

    BillingTimeWorkspace workspace;
    const Json &families = json["serviceFamilies"];
    require(families.is_array() && !families.empty());
    for (const auto &family : families) {
        require(isFamily(family));
        const QString code = *textOf(family);
        // Refuses duplicates. Together with the family check and the non-empty rule, this bounds
        // the list to between one and four codes.
        require(!workspace.m_serviceFamilies.contains(code));
        workspace.m_serviceFamilies.append(code);
    }

    const Json &attestation = json["attestation"];
    // Compared as raw JSON before either part is parsed. A revision without the key is passed as a
    // null pointer, which differs from a key present with a JSON null.
    require(sameTimeEvidence(&attestation, revisionAttestation ? &*revisionAttestation : nullptr));

    require(json["captureEstimate"].is_object());
    workspace.m_captureEstimate = CaptureTimeEstimate::fromJson(json["captureEstimate"]);

    // Null means that no time has been confirmed yet; m_attestation then stays empty and the
    // workspace is still valid.
    if (!attestation.is_null()) {
        require(attestation.is_object());
        workspace.m_attestation = BillingTimeAttestation::fromJson(attestation);
    }
    return workspace;
}

QString BillingTimeWorkspace::familyLabel(const QString &family)
{
    return labelOf(family, kFamilies);
}

} // namespace np
