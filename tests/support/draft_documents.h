#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace np::test {

// Valid draft workspace documents ("canonical-draft-workspace-v1") and
// addendum target pages, for the readers' tests, the benchmarks and the
// contract backend. Each builder gives one valid document; a test changes
// one rule at a time on it.

// An ambient original draft, status "draft", note version 3, revision
// "rev-3" (parent "rev-2"), complete for sign-off: sections "subjective"
// and "assessment", module "vitals" with item "blood_pressure", three fields
// in that order, two available profiles and no billing.
nlohmann::ordered_json draftWorkspaceDocument();

// The same note as an addendum of "note-0" with the given summary.
nlohmann::ordered_json addendumDraftDocument(const std::string &reason = "Corrected the medication list.");

// A converted note ("transient_conversion") whose retained text still has to
// be placed: two passages, not complete for sign-off.
nlohmann::ordered_json importReviewDraftDocument();

// `reviewed` after a signature: status "final", one note version higher, a
// signature appearance.
nlohmann::ordered_json signedDraftDocument(const nlohmann::ordered_json &reviewed);

// The revision saved right after `previous` by a billing statement alone:
// one note version higher, parent revision `previous`'s, a new revision id.
nlohmann::ordered_json billingSuccessorDocument(const nlohmann::ordered_json &previous);

// The draft with both billing blocks and statements ("master-note-revision-v3").
nlohmann::ordered_json billedDraftDocument();

// A draft of `fieldCount` sections of `fieldBytes` characters each.
nlohmann::ordered_json largeDraftDocument(int fieldCount, int fieldBytes);

// A "clinician-signature-snapshot-v1" appearance without an image.
nlohmann::ordered_json signedSignatureAppearanceDocument();

// A page of "canonical-addendum-targets-v1" for note "note-9" with `notes`
// candidates ("target-0"...), taken at 2026-03-04T05:06:07.089Z, with a next
// cursor when `cursor` is not empty.
nlohmann::ordered_json addendumTargetsDocument(int notes, const std::string &cursor = {});
// One candidate of that page.
nlohmann::ordered_json addendumTargetDocument(int index);

} // namespace np::test
