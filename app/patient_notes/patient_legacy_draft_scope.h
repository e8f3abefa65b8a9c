#pragma once

#include "app/patient_notes/patient_notes_live_flag.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace np {

// What an editor page opened from the notes workspace for an older draft
// is shown inside: the editor only while the workspace that opened it is
// live and still current, otherwise the notice that the workspace is no
// longer available, whose only way out is the home page. Either a page
// built by name (the dictation page) or one built from its address.
class PatientLegacyDraftScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the notes workspace page")
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    // One of the two is set.
    Q_PROPERTY(QString editorPageName READ editorPageName CONSTANT)
    Q_PROPERTY(QUrl editorPage READ editorPage CONSTANT)
    Q_PROPERTY(QVariantMap editorProperties READ editorProperties CONSTANT)
    // The page that shows the scope, once it has been made.
    Q_PROPERTY(QQuickItem *page READ page WRITE setPage NOTIFY pageChanged)

public:
    // Answers an empty text when it took the sign-off, else why not.
    using SignedHandler = std::function<QString(const QVariantMap &result)>;

    PatientLegacyDraftScope(QPointer<PatientNotesLiveFlag> live, std::function<bool()> isCurrent,
                            QObject *parent = nullptr);

    void showNamedPage(QString name, QVariantMap properties);
    void showPage(QUrl page, QVariantMap properties);
    void setSignedHandler(SignedHandler handler) { m_signed = std::move(handler); }

    bool available() const { return m_available; }
    QString editorPageName() const { return m_pageName; }
    QUrl editorPage() const { return m_page; }
    QVariantMap editorProperties() const { return m_properties; }
    QQuickItem *page() const { return m_shownIn; }
    void setPage(QQuickItem *page);

    // The dictation page's sign-off callback.
    Q_INVOKABLE QString dictationSigned(const QVariantMap &result);
    // Leaves for the home page, every other page removed.
    Q_INVOKABLE void returnHome();
    // Looks at the workspace again (a change the flag does not announce).
    Q_INVOKABLE void recheck();

signals:
    void availableChanged();
    void pageChanged();

private:
    bool workspaceCurrent() const;

    QPointer<PatientNotesLiveFlag> m_live;
    std::function<bool()> m_isCurrent;
    QString m_pageName;
    QUrl m_page;
    QVariantMap m_properties;
    QPointer<QQuickItem> m_shownIn;
    SignedHandler m_signed;
    bool m_available = false;
};

} // namespace np
