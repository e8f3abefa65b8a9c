#pragma once

#include "app/workspace/exchange_artifact.h"
#include "app/workspace/export_snapshot.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// Where the server stands with one exchange document of a signed note.
enum class CanonicalExchangeState {
    ready,          // "ready": the document exists; the channel has its artifact
    preparing,      // "preparing": the server is generating it
    retryAvailable, // "retry_available": generation was interrupted; the failed job can be retried
    unavailable,    // "unavailable": it cannot be made; the channel says why
};

QString exchangeStateWireName(CanonicalExchangeState state);

// A failed status read that a later read may well get past: no answer, a
// time-out, throttling or a server that is briefly unwell. Exchange status
// polling counts these against its budget instead of giving up at once.
bool isTransientExchangeReadStatus(int status);

// One format's exchange document as the status reports it.
class CanonicalExchangeChannel {
public:
    // Exactly {"state", "artifact", "retry", "reasonCode"}, each present even
    // when null, and consistent with the state; `format` decides which reason
    // codes may appear (the C-CDA ones only on the ccda channel).
    static CanonicalExchangeChannel fromJson(const nlohmann::ordered_json &json,
                                             CanonicalExportFormat format);

    CanonicalExchangeState state() const { return m_state; }
    const std::optional<CanonicalExchangeArtifact> &artifact() const { return m_artifact; }
    const std::optional<QString> &failedJobId() const { return m_failedJobId; }
    const std::optional<QString> &reasonCode() const { return m_reasonCode; }
    // The sentence shown for the reason code, or none.
    std::optional<QString> reason() const;

    // Holds ids: prints as its class name alone.
    QString toString() const;

private:
    CanonicalExchangeChannel() = default;

    CanonicalExchangeState m_state = CanonicalExchangeState::preparing;
    std::optional<CanonicalExchangeArtifact> m_artifact;
    std::optional<QString> m_failedJobId;
    std::optional<QString> m_reasonCode;
};

// The exchange status of a signed note ("canonical-note-exchange-status-v1"):
// its FHIR and its C-CDA channel.
class CanonicalNoteExchange {
public:
    // The decoded body of an exchange read, bound to the snapshot the request
    // sent: refused (FormatException) unless the snapshot is signed and the
    // answer echoes it exactly.
    static CanonicalNoteExchange fromJson(const nlohmann::ordered_json &json,
                                          const CanonicalExportSnapshot &snapshot);

    const CanonicalExchangeChannel &fhir() const { return m_fhir; }
    const CanonicalExchangeChannel &ccda() const { return m_ccda; }
    // std::invalid_argument "A clinical exchange format is required" for a
    // format that is not fhir or ccda.
    const CanonicalExchangeChannel &channel(CanonicalExportFormat format) const;
    // Either document is still being generated.
    bool isPreparing() const;

    QString toString() const;

private:
    CanonicalNoteExchange(CanonicalExchangeChannel fhir, CanonicalExchangeChannel ccda);

    CanonicalExchangeChannel m_fhir;
    CanonicalExchangeChannel m_ccda;
};

// The answer to an exchange retry ("canonical-note-exchange-retry-v1"): a
// receipt that was read at all confirms the retry was queued, so it holds
// nothing.
class CanonicalExchangeRetryReceipt {
public:
    // FormatException "Unsupported exchange recovery" unless the snapshot is
    // signed, the format is fhir or ccda and the body fits exactly.
    static CanonicalExchangeRetryReceipt fromJson(const nlohmann::ordered_json &json,
                                                  const CanonicalExportSnapshot &snapshot,
                                                  CanonicalExportFormat format);

    QString toString() const;

private:
    CanonicalExchangeRetryReceipt() = default;
};

} // namespace np
