#pragma once

#include <QDBusMessage>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace np {

// The answers of the portal's requests, heard on every request path of the
// portal from before the request is made, so none is missed however quickly
// it comes; the portal leaving the bus ends every wait (as response 2,
// "ended some other way"). Internal to the platform library.
class PortalRequestAnswers : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct Answer {
        uint response = 2;
        QVariantMap results;
    };

    // The answer on `path`, once there is one.
    std::optional<Answer> answerFor(const QString &path) const;

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results, const QDBusMessage &message);
    void onPortalGone();

Q_SIGNALS:
    void answered();

private:
    QMap<QString, Answer> m_answers;
    bool m_portalGone = false;
};

} // namespace np
