#pragma once

namespace np::test {

class ContractBackend;

// Every subsystem's contract, as the standalone backend serves them. Each
// contract lives in its own file and adds one line here. Tokens of a session
// that ended on the sign-in contract are refused by every route.
//
// `withControlRoutes` adds what the end-to-end tests drive the backend with,
// under "/contract-control/":
//   GET  /contract-control/sessions          every application session:
//        {"sessions": [{"account", "npSessionId", "revoked", "expired"}]}
//   POST /contract-control/sessions/expire   ends every live session as if its
//        time ran out on the server: {"expired": count}
//   POST /contract-control/sign-in-polling/refuse   with an optional body
//        {"status": 400..599} (503 when absent): every sign-in status poll
//        answers that status with an error body: {"refusing": true, "status"}
//   POST /contract-control/sign-in-polling/resume   polls are answered again:
//        {"refusing": false}
//   GET  /contract-control/diagnostics   the diagnostics documents received:
//        {"answer": name, "events": [document, ...]}
//   POST /contract-control/diagnostics/answer   {"answer": name}, one of
//        "accepted", "ok_not_accepted", "other_event_id", "server_error",
//        "never_in_time" (see DiagnosticsContract::Answer): {"answer": name}
//   POST /contract-control/diagnostics/clear   forgets the received
//        documents: {"cleared": count}
//   POST /contract-control/workspace/notes/{noteId}/sign-elsewhere   signs
//        the note's current draft as another session would (the note
//        version advances, status "final"): the signed workspace document;
//        409 when the note is already signed
//   POST /contract-control/workspace/notes/{noteId}/exchange/fail   with an
//        optional body {"kind": "fhir" | "ccda"} (both when absent): the next
//        exchange job of the note fails, so its channel ends "retry_available"
//        with a failed job id (a signed note's documents are generated again
//        for it); a retry prepares them again and they become ready:
//        {"failing": kind or [kinds]}
//   GET  /contract-control/workspace/notes/{noteId}/exchange   the note's
//        exchange: {"held": bool, "reads": exchange reads so far,
//        "channels": {"fhir" | "ccda": {"state", "readsLeft"}}}
//   POST /contract-control/workspace/notes/{noteId}/exchange/hold   keeps the
//        note's preparing channels "preparing" however often they are read
//        (a note signed meanwhile too) until released: {"held": true}
//   POST /contract-control/workspace/notes/{noteId}/exchange/release   ends
//        the hold; the next read finishes every preparing channel (ready,
//        or "retry_available" when its job was set to fail): {"held": false}
//   POST /contract-control/workspace/notes/{noteId}/exchange/change   with an
//        optional body {"kind": "fhir" | "ccda"} (both when absent): each
//        ready channel of the kind gets a new generation, so an export that
//        names the artifact read before answers 409
//        "CANONICAL_EXCHANGE_CHANGED": {"changed": [kinds]}
//   POST /contract-control/workspace/notes/{noteId}/sign/without-appearance
//        with an optional body {"times": 1..100} (1 when absent): the note's
//        next signatures are answered without the signing clinician's
//        signature appearance, though the note is signed; a repeat of the
//        signature then answers it in full: {"withoutAppearance": times}
//   POST /contract-control/workspace/notes/{noteId}/sign/refuse
//        {"status": 400..599, "code": error code, "times": 1..100 (1 when
//        absent)}: the note's next signatures are refused with that status
//        and code, and nothing changes: {"refusing": {"status", "code",
//        "times"}}
//   POST /contract-control/workspace/faults   {"method": "GET" | "POST" |
//        "PATCH", "path": a workspace route, concrete
//        ("/api/v2/notes/cn-ambient-draft/workspace/addendum-targets") or
//        with "{noteId}", "kind": "reply" (the default, with "status"
//        400..599 and "code") | "drop" | "hold" | "malformed" | "delay"
//        (with "delayMs" up to 120000), "times": 1..100 (1 when absent)}:
//        the next requests to the route misbehave so: {"injected": body}
//   POST /contract-control/workspace/faults/clear   removes the faults these
//        routes injected: {"cleared": count}
//   POST /contract-control/workspace/faults/release   answers every held
//        request as its route would: {"released": count}
//   GET  /contract-control/client-config   the client policy answer as it
//        stands
//   POST /contract-control/client-config   {"minSupportedVersion",
//        "blockedVersions", "autoUpdateBaseUrl", "updateChannel"}, any of
//        them: replaces those members of the policy's "data", as given (a
//        malformed value is served so): the whole answer
//   POST /contract-control/client-config/reset   the first policy again (no
//        minimum, nothing blocked, no update base, channel "beta")
//   GET  /contract-control/updates   {"updateBase": the HTTPS base a policy
//        names for this backend's feeds, "feeds": {channel: [{"version",
//        "displayVersion", "signature"}]}}
//   POST /contract-control/updates/feed   {"channel": text ("beta" when
//        absent), "items": [{"version": text, "displayVersion", "notes",
//        "signature": "valid" | "other_key" | "malformed"}], newest first}:
//        the channel's appcast holds these items from now on:
//        {"channel", "items"}
//   POST /contract-control/updates/faults   {"route": "feed" (the default)
//        | "file", a fault as for the workspace faults ("kind": "reply" with
//        "status" and "code" | "drop" | "hold" | "malformed" | "delay" with
//        "delayMs"), "times": 1..100 (1 when absent)}: the next requests to
//        every channel's feed (or update files) misbehave so (the client's
//        network library sends a dropped GET again, three times: a feed that
//        stays unreachable needs "times" above that); held ones are answered
//        by /contract-control/workspace/faults/release: {"injected": body}
//   POST /contract-control/audit/large   the audit dashboard becomes a large
//        one: 10,000 activity rows and 2,000 deleted records, about 8 MB:
//        {"systemActivity": count, "deletedRecords": count}
//   POST /contract-control/audit/reset   the demo audit dashboard again
//   POST /contract-control/updates/faults/clear   removes the feed and file
//        faults: {"cleared": true}
//   GET  /contract-control/phone/verification-code   the code every
//        verification text carries, and the texts sent so far per account:
//        {"code": "246810", "codesSent": {account: count}}
//   GET/POST /contract-control/clinician-enrollments/{account}   reads or
//        sets an account's clinician setup (see EnrollmentContract)
//   POST /contract-control/notifications   {"items": [...]}: the clinician's
//        notifications from now on: {"items": count}
//   /contract-control/dictation/...   sign-off answers on demand and what the
//        dictation contract holds (see DictationContract)
//   /contract-control/patient-notes/...   faults of the patient notes
//        workspace routes and the correction, finishing or failing a signed
//        note's exchange preparation, redirecting the next correction, and
//        what a note looks like now (see PatientNotesContract)
//   /contract-control/clinical/...   faults of the clinical record routes
//        and a fact as it stands (see ClinicalContract)
//   /contract-control/problem-review/...   faults of the problem review
//        queue routes, routes answering 404 as where the workflow is not
//        deployed, another reviewer's edit of an item and an item as it
//        stands (see ProblemReviewContract)
//   /contract-control/care-team/...   faults of the care-team routes and a
//        chart's care team as it stands (see CareTeamContract)
//   /contract-control/patient-link/...   faults of the chart-connection
//        routes, another reviewer's decision on a case, a case with its
//        reviewers and the demo patient's live code (see PatientLinkContract)
//   /contract-control/patient-access/...   the audit headers the
//        administrative patient-access routes received, and their faults
//        (see PatientAccessContract)
void installAllContracts(ContractBackend &backend, bool withControlRoutes = false);

} // namespace np::test
