#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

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

// "accepted" when `read` returns, else the message of the FormatException it
// raised (any other exception passes through).
std::string readOutcome(const std::function<void()> &read);

} // namespace np::test
