#pragma once

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace np {

// A third-party component the application ships, with the data files that
// hold its licence (paths below the data folder).
struct ThirdPartyComponent {
    QString name;
    QString license; // SPDX identifier: "MIT", "LGPL-3.0-only"
    QStringList files;
};

// The licence page: every shipped component ("licenses/third-party-licenses.json"
// among the data files) and, on request, the text of its licence.
class LicensesPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // One map per component: "name" and "license".
    Q_PROPERTY(QVariantList components READ components CONSTANT)

public:
    explicit LicensesPageModel(QObject *parent = nullptr);

    // Throws FormatException naming what is wrong.
    static QList<ThirdPartyComponent> componentsFromJson(QByteArrayView document);

    QVariantList components() const;
    // The component's licence files, one after another; a file that cannot
    // be read says so in its place.
    Q_INVOKABLE QString licenseText(int index) const;
    Q_INVOKABLE void back();

private:
    QList<ThirdPartyComponent> m_components;
};

} // namespace np
