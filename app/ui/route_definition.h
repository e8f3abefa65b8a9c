#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace np {

// Which account personas may see a route's page.
enum class RouteGuard { None, Clinical, Administrative, Patient };

// One named route of the application.
struct RouteDefinition {
    // Checks the route's arguments and returns the page's initial properties;
    // throws RouteArgumentException when the page cannot be built from them.
    using ArgumentContract = std::function<QVariantMap(const QVariant &arguments)>;

    QString name;
    QString pageName; // the page's component name (its objectName once built)
    QString title;    // what the stand-in page shows until the real page exists
    RouteGuard guard = RouteGuard::None;
    bool workScope = false; // the page counts as open clinical work
    ArgumentContract arguments;
    QUrl page; // the page's QML component; empty: the stand-in page

    // The personas the guard lets through ("hcp", "admin", "patient"); empty without a guard.
    QStringList allowedPersonas() const;
};

} // namespace np
