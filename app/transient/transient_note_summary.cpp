#include "app/transient/transient_note_summary.h"

#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"

namespace np {

namespace {

using Json = nlohmann::ordered_json;

QString textOf(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_number())
        return QString::number(value.get<double>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

std::optional<QString> optionalText(const Json &item, const char *key)
{
    const auto found = item.find(key);
    if (found == item.end() || found->is_null())
        return std::nullopt;
    return textOf(*found);
}

QString textOr(const Json &item, const char *key, const QString &fallback)
{
    const std::optional<QString> text = optionalText(item, key);
    return text ? *text : fallback;
}

bool flagOf(const Json &item, const char *key)
{
    const auto found = item.find(key);
    if (found == item.end())
        return false;
    if (found->is_boolean())
        return found->get<bool>();
    if (found->is_number())
        return found->get<double>() == 1;
    if (found->is_string())
        return found->get<std::string>() == "true";
    return false;
}

std::optional<QDateTime> instantOf(const Json &item, const char *key)
{
    const std::optional<QString> text = optionalText(item, key);
    if (!text)
        return std::nullopt;
    return tryParseLenientDateTime(*text);
}

// Keys travel lower-case; older names map onto the current ones.
std::optional<QString> normalisedTemplate(const std::optional<QString> &raw)
{
    if (!raw)
        return std::nullopt;
    const QString key = raw->toLower();
    if (key == u"soap")
        return QStringLiteral("progress");
    if (key == u"hp" || key == u"admission")
        return QStringLiteral("h&p");
    return key;
}

} // namespace

TransientNoteSummary TransientNoteSummary::fromJson(const Json &item,
                                                    const std::optional<QDateTime> &listServerNow,
                                                    const QDateTime &receivedAt)
{
    TransientNoteSummary summary;
    summary.sessionId = textOr(item, "id", {}).trimmed();
    if (summary.sessionId.isEmpty())
        throw FormatException(QStringLiteral("Transient note summary reference is missing."));
    summary.status = textOr(item, "status", QStringLiteral("unknown"));
    summary.noteTemplate = normalisedTemplate(optionalText(item, "noteTemplate"));
    summary.generationStatus = textOr(item, "generationStatus", QStringLiteral("not_started"));
    summary.hasUsableDraft = flagOf(item, "hasUsableDraft");
    summary.hasCapturedConversation = flagOf(item, "hasCapturedConversation");
    summary.isConversionStaged = flagOf(item, "isConversionStaged");
    summary.isConverted = flagOf(item, "isConverted");
    summary.createdAt = instantOf(item, "createdAt");
    summary.expiresAt = instantOf(item, "expiresAt");
    summary.effectiveExpiresAt = instantOf(item, "effectiveExpiresAt");
    const std::optional<QDateTime> own = instantOf(item, "serverNow");
    summary.serverNow = own ? own : listServerNow;
    summary.receivedAt = receivedAt;
    return summary;
}

QDateTime TransientNoteSummary::currentServerTimeAt(const QDateTime &now) const
{
    if (!serverNow)
        return now.toUTC();
    return serverNow->addMSecs(receivedAt.msecsTo(now)).toUTC();
}

bool TransientNoteSummary::isExpiredAt(const QDateTime &now) const
{
    if (status == u"expired")
        return true;
    const std::optional<QDateTime> &deadline = effectiveExpiresAt ? effectiveExpiresAt : expiresAt;
    if (!deadline)
        return false;
    // A deadline equal to the server's clock has passed.
    return *deadline <= currentServerTimeAt(now);
}

bool TransientNoteSummary::isExpired() const
{
    return isExpiredAt(Clock::current().now());
}

bool TransientNoteSummary::isActive() const
{
    return !isExpired() && !isConverted && status == u"draft";
}

QString transientNoteTemplateLabel(const std::optional<QString> &noteTemplate)
{
    const QString key = noteTemplate.value_or(QString()).trimmed().toLower();
    if (key == u"soap" || key == u"progress")
        return QStringLiteral("Progress Note");
    if (key == u"consult")
        return QStringLiteral("Consultation Note");
    if (key == u"h&p" || key == u"hp" || key == u"admission")
        return QStringLiteral("History & Physical");
    if (key == u"discharge")
        return QStringLiteral("Discharge Summary");
    return QStringLiteral("Transient Note");
}

} // namespace np
