#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace np::test {

// Valid billing documents as the server writes them, each the base that
// tests change one rule of.

// An available CPT reference for the service date 2026-03-10.
nlohmann::ordered_json billingCptReference();
// A confirmed "moderate" MDM statement against billingCptReference().
nlohmann::ordered_json billingMdmAttestation();
// An MDM block offering "low" and "moderate", suggesting "moderate", with
// `attestation` as its statement (null for none).
nlohmann::ordered_json billingMdmWorkspace(const nlohmann::ordered_json &attestation = nullptr);

// An available estimate of ten captured minutes (600000 ms, 20 minutes).
nlohmann::ordered_json billingTimeEstimate();
nlohmann::ordered_json billingUnavailableTimeEstimate();
// A confirmed statement of 45 office minutes.
nlohmann::ordered_json billingTimeAttestation();
// A time block for office and home visits with `attestation` as its
// statement (null for none).
nlohmann::ordered_json billingTimeWorkspace(const nlohmann::ordered_json &attestation = nullptr);

// A copy with the keys of every object, also inside lists, in reverse order:
// the same document to a reader for which key order is no rule.
nlohmann::ordered_json withKeysReversed(const nlohmann::ordered_json &value);

// Changes of one member, named by a JSON pointer ("/reference/version"):
// set it to a value, or remove it.
std::function<void(nlohmann::ordered_json &)> setAt(const char *pointer, nlohmann::ordered_json value);
std::function<void(nlohmann::ordered_json &)> eraseAt(const char *pointer);

// A change of a billing block and of the note revision's statement (none
// when the revision has no such key), and a table row of such changes.
using BlockChange = std::function<void(nlohmann::ordered_json &, std::optional<nlohmann::ordered_json> &)>;
struct BlockCase {
    const char *name;
    BlockChange change;
    std::string expected;
};
// A change of the block alone.
BlockChange blockOnly(std::function<void(nlohmann::ordered_json &)> change);

// The rules that pair a block's statement with the revision's, the same for
// both blocks: key order is no rule, a statement on one side only is refused
// (`invalid` is the block's message), no statement on either side is none.
// Each row starts from a block and revision that hold the same statement.
std::vector<BlockCase> statementPairingCases(const std::string &invalid);

// A block and the revision statement to read it with, taken from one input:
// a pair [block, statement], or else the input as the block with its own
// "attestation" (when it has one) as the revision's.
struct BlockInput {
    const nlohmann::ordered_json *block;
    std::optional<nlohmann::ordered_json> revision;
};
BlockInput blockInput(const nlohmann::ordered_json &input);

// "accepted" when `read` returns, else the message of the FormatException it
// raised (any other exception passes through).
std::string readOutcome(const std::function<void()> &read);

} // namespace np::test
