#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace np {

// Where the settings page's entries lead.
class SettingsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SettingsScreenModel(QObject *parent = nullptr);

    Q_INVOKABLE void openPasskeysAndAuthenticator();
    Q_INVOKABLE void openDictationSettings();
};

} // namespace np
