#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// What goes into a note's export besides the note.
struct ExportOptions {
    bool includeClinical = false;
    bool includeIdentifiers = false;

    // {"includeClinical", "includeIdentifiers"}, both booleans.
    QVariantMap toMap() const;
    // The dialog's result: none for anything but such a map; an absent or
    // empty value counts as false.
    static std::optional<ExportOptions> fromResult(const QVariant &result);
};

// The choices of the export options dialog before a note is exported. A
// share link carries only the format, so in share mode there is nothing to
// choose and the result leaves both out.
class ExportOptionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString format READ format WRITE setFormat NOTIFY formatChanged)
    Q_PROPERTY(bool share READ share WRITE setShare NOTIFY formatChanged)
    Q_PROPERTY(QString titleText READ titleText NOTIFY formatChanged)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY formatChanged)
    Q_PROPERTY(bool includeClinical READ includeClinical WRITE setIncludeClinical NOTIFY choicesChanged)
    Q_PROPERTY(
        bool includeIdentifiers READ includeIdentifiers WRITE setIncludeIdentifiers NOTIFY choicesChanged)
    Q_PROPERTY(QString identifiersText READ identifiersText NOTIFY choicesChanged)

public:
    using QObject::QObject;

    QString format() const { return m_format; }
    void setFormat(const QString &format);
    bool share() const { return m_share; }
    void setShare(bool share);
    // "Share as PDF" / "Export as PDF".
    QString titleText() const;
    QString confirmText() const;
    bool includeClinical() const { return m_options.includeClinical; }
    void setIncludeClinical(bool include);
    bool includeIdentifiers() const { return m_options.includeIdentifiers; }
    void setIncludeIdentifiers(bool include);
    QString identifiersText() const;

    // What the main button closes the dialog with.
    Q_INVOKABLE QVariantMap result() const;

signals:
    void formatChanged();
    void choicesChanged();

private:
    QString m_format;
    bool m_share = false;
    ExportOptions m_options;
};

// Shows the dialog on the application's navigator; none when it was
// cancelled (or there is no window to show it in).
QCoro::Task<std::optional<ExportOptions>> showExportOptionsDialog(QString format, bool share);

} // namespace np
