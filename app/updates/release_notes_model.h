#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace np {

struct ReleaseEntry;

// The carried release notes for the About screen and the what's-new
// dialog. Each release is a map of "version", "dateLabel", "title"
// ("v0.11.0 — August 30, 2026") and "sections", a list of maps of "heading"
// and "bullets".
class ReleaseNotesModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The latest release's title and sections; empty when there are no notes.
    Q_PROPERTY(QString latestTitle READ latestTitle NOTIFY changed)
    Q_PROPERTY(QVariantList latestSections READ latestSections NOTIFY changed)
    // Every release before it, newest first.
    Q_PROPERTY(QVariantList previous READ previous NOTIFY changed)

public:
    explicit ReleaseNotesModel(QObject *parent = nullptr);

    QString latestTitle() const;
    QVariantList latestSections() const;
    QVariantList previous() const { return m_previous; }

    // Opens the About screen with the whole release history.
    Q_INVOKABLE void openReleaseHistory();

    static QVariantMap forView(const ReleaseEntry &entry);

    void classBegin() override;
    void componentComplete() override;

signals:
    void changed();

private:
    QVariantMap m_latest;
    QVariantList m_previous;
};

} // namespace np
