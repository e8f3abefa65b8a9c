/*
 * Builds JSON billing documents that agree with each other, for tests that alter one field and
 * watch how a reader takes it. The small builders feed the larger ones: the reference goes into
 * the MDM statement and the time estimate into the time statement and block. Each call returns a
 * fresh document, so changing one leaves the next untouched. readOutcome turns the reader's
 * verdict into text to compare.
 */
#include "tests/support/billing_documents.h"

#include "foundation/format_exception.h"

namespace np::test {

using Json = nlohmann::ordered_json;

Json billingCptReference()
{
    return Json{
        {"status", "available"},
        {"family", "cpt"},
        {"referenceId", "cpt-2026-ama"},
        {"version", "CPT2026"},
        {"contentSha256", "6f1ed002ab5595859014ebf0951522d9b4a2c81bee1e4c2d6d5c1a9e8f0b3c7a"},
        {"effectiveFrom", "2026-01-01"},
        {"effectiveThrough", "2026-12-31"},
        {"accessBindingId", "tenant-7.cpt:binding_2"},
    };
}

// The parts repeat each other's facts: the catalog names the reference's id and version, the
// service date lies within its effective range, and the code's display text fits the level and
// patient status. Change one side alone and the document contradicts itself.
Json billingMdmAttestation()
{
    return Json{
        {"schemaVersion", "billing-mdm-attestation-v1"},
        {"statementVersion", "personal-em-mdm-v1"},
        {"mdmLevel", "moderate"},
        {"mdmLevelConfirmed", true},
        {"actorUserId", "clinician_17"},
        {"confirmedAt", "2026-03-10T14:22:05.120Z"},
        {"serviceContext",
         Json{{"schemaVersion", "coding-service-context-v1"},
              {"serviceDate", "2026-03-10"},
              {"serviceFamily", "office_outpatient"},
              {"patientStatus", "established"},
              {"codingMethod", "mdm"}}},
        {"reference", billingCptReference()},
        {"catalog",
         Json{{"family", "cpt"},
              {"referenceId", "cpt-2026-ama"},
              {"referenceVersion", "CPT2026"},
              {"code", "99214"},
              {"display", "Office or other outpatient visit, established patient, moderate MDM"}}},
    };
}

Json billingMdmWorkspace(const Json &attestation)
{
    return Json{
        {"schemaVersion", "billing-mdm-workspace-v1"},
        {"levels", Json::array({Json{{"level", "low"}, {"label", "Low"}},
                                Json{{"level", "moderate"}, {"label", "Moderate"}}})},
        {"suggestion", Json{{"level", "moderate"}, {"evidenceRefs", Json::array({"assessment.plan", "hpi.onset"})}}},
        {"attestation", attestation},
        {"referenceStatus", "available"},
        {"referenceReason", nullptr},
    };
}

// The minutes follow from the capture time and the formula's factor of two: 600000 ms is 10
// minutes, doubled to 20.
Json billingTimeEstimate()
{
    return Json{
        {"schemaVersion", "billing-time-estimate-v1"},
        {"formulaVersion", "active-capture-times-two-v1"},
        {"status", "available"},
        {"activeCaptureMs", 600000},
        {"suggestedMinutes", 20},
        {"sourceBasis", "ambient_recording_durations"},
        {"sourceCompleteness", "unverified"},
    };
}

// Keeps every key of the available estimate and sets the figures and their basis to null, so the
// two differ in values and not in shape.
Json billingUnavailableTimeEstimate()
{
    return Json{
        {"schemaVersion", "billing-time-estimate-v1"},
        {"formulaVersion", "active-capture-times-two-v1"},
        {"status", "unavailable"},
        {"activeCaptureMs", nullptr},
        {"suggestedMinutes", nullptr},
        {"sourceBasis", nullptr},
        {"sourceCompleteness", "unavailable"},
    };
}

// The time carries an offset instead of Z: 09:22:05-05:00 is 14:22:05 UTC. The 45 minutes are the
// clinician's own figure and differ from the estimate of 20.
Json billingTimeAttestation()
{
    return Json{
        {"schemaVersion", "billing-time-attestation-v1"},
        {"statementVersion", "personal-em-time-v1"},
        {"qualifyingTimeConfirmed", true},
        {"serviceFamily", "office_outpatient"},
        {"totalMinutes", 45},
        {"actorUserId", "clinician_17"},
        {"confirmedAt", "2026-03-10T09:22:05-05:00"},
        {"captureEstimate", billingTimeEstimate()},
    };
}

// The block's estimate equals the one inside billingTimeAttestation, so that statement fits here
// unchanged.
Json billingTimeWorkspace(const Json &attestation)
{
    return Json{
        {"schemaVersion", "billing-time-workspace-v1"},
        {"captureEstimate", billingTimeEstimate()},
        {"serviceFamilies", Json::array({"office_outpatient", "home_residence"})},
        {"attestation", attestation},
    };
}

// Gives both results as one string, so a test can compare a whole table of cases with expected
// texts.
std::string readOutcome(const std::function<void()> &read)
{
    try {
        read();
        return "accepted";
    } catch (const FormatException &error) {
        return error.message().toStdString();
    }
}

} // namespace np::test
