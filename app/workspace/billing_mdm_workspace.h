#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace np {

// One medical decision making level the clinician may confirm.
class BillingMdmOption {
public:
    // One level object ({"level", "label"}, the label exactly that of the
    // level); `suggested` is whether its level is `suggestedLevel`.
    static BillingMdmOption fromJson(const nlohmann::ordered_json &json,
                                     const std::optional<QString> &suggestedLevel);

    const QString &level() const { return m_level; }
    const QString &label() const { return m_label; }
    bool suggested() const { return m_suggested; }

    // {"level", "label"}
    nlohmann::ordered_json toJson() const;

    bool operator==(const BillingMdmOption &other) const = default;

private:
    friend class BillingMdmWorkspace;
    BillingMdmOption(QString level, QString label, bool suggested);

    QString m_level;
    QString m_label;
    bool m_suggested = false;
};

// The clinician's confirmed medical decision making statement as the server
// saved it ("billing-mdm-attestation-v1").
class BillingMdmAttestation {
public:
    // Throws FormatException "Unsupported billing MDM evidence", or the
    // coding reference check's own message for a reference it refuses.
    static BillingMdmAttestation fromJson(const nlohmann::ordered_json &json);

    const QString &mdmLevel() const { return m_mdmLevel; }
    const QString &code() const { return m_code; }
    const QString &actorUserId() const { return m_actorUserId; }

    // The sentence the signed note carries.
    QString statement() const;
    // The same sentence for a level not saved yet.
    static QString statementFor(const QString &levelLabel);
    // The level's label, or the raw code for a level without one.
    QString levelLabel() const;
    // The reference object, keys in the order received.
    const nlohmann::ordered_json &reference() const { return m_reference; }
    // What a statement save sends for this statement.
    nlohmann::ordered_json toInput() const;

    // Holds a user id: prints as its class name only.
    QString toString() const { return QStringLiteral("BillingMdmAttestation"); }

private:
    BillingMdmAttestation() = default;

    QString m_mdmLevel;
    QString m_code;
    QString m_actorUserId;
    nlohmann::ordered_json m_reference;
};

// The medical decision making block of a draft ("billing-mdm-workspace-v1"):
// the levels offered and the saved statement. The server's suggestion and
// its reference status are checked but not kept: screens take the reference
// status from the coding record.
class BillingMdmWorkspace {
public:
    // `json` is the draft's "billingMdm" value; `revisionAttestation` the
    // note revision's "billingMdmAttestation" (nullopt when the key is
    // absent), which must be the same statement as the block's. Throws
    // FormatException "Unsupported billing MDM evidence", or the coding
    // reference check's own message.
    static BillingMdmWorkspace fromJson(const nlohmann::ordered_json &json,
                                        const std::optional<nlohmann::ordered_json> &revisionAttestation);

    const QList<BillingMdmOption> &levels() const { return m_levels; }
    const std::optional<BillingMdmAttestation> &attestation() const { return m_attestation; }

    // `levels`, or the four default options when the block lists none.
    QList<BillingMdmOption> resolvedOptions() const;
    // The four levels in order, none suggested.
    static QList<BillingMdmOption> defaultOptions();

    QString toString() const { return QStringLiteral("BillingMdmWorkspace"); }

private:
    BillingMdmWorkspace() = default;

    QList<BillingMdmOption> m_levels;
    std::optional<BillingMdmAttestation> m_attestation;
};

} // namespace np
