#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace np::test {

// A request as the contract backend received it.
struct ContractRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Values of the "{name}" segments of the route that matched.
    QMap<QString, QString> pathParameters;
    // The path as it was sent, percent-encoding kept: routes match on its
    // segments, so an encoded "/" stays inside one.
    QString encodedPath;

    std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }

    // The trimmed token of an "Authorization: Bearer ..." header; none when
    // the header is missing, of another scheme or its token blank.
    std::optional<QString> bearerToken() const
    {
        const QByteArray authorization = header("authorization").value_or(QByteArray());
        if (!authorization.startsWith("Bearer "))
            return std::nullopt;
        const QString token = QString::fromUtf8(authorization.mid(7)).trimmed();
        if (token.isEmpty())
            return std::nullopt;
        return token;
    }

    // The "{name}" segment, percent-decoded.
    QString pathParameter(const char *name) const
    {
        return QUrl::fromPercentEncoding(pathParameters.value(QString::fromLatin1(name)).toUtf8());
    }

    // A query value, fully decoded; none when the key is absent.
    std::optional<QString> queryValue(const char *name) const
    {
        const QString key = QString::fromLatin1(name);
        if (!query.hasQueryItem(key))
            return std::nullopt;
        return query.queryItemValue(key, QUrl::FullyDecoded);
    }

    // The body when it is a JSON object; none otherwise.
    std::optional<nlohmann::ordered_json> objectBody() const
    {
        auto parsed = nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            return std::nullopt;
        return parsed;
    }
};

} // namespace np::test
