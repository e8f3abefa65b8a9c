#pragma once

#include "app/transient/transient_note_rows_model.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class ProviderContainer;
class SecondTicker;
class TransientNoteListNotifier;

// "My Transient Notes": whether transient notes are on here, then the
// clinician's notes with their countdowns, and the way into the editor. The
// list is watched only while the screen is open and the mode is on.
class TransientNoteListViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(np::TransientNoteRowsModel *notes READ notes CONSTANT)

public:
    explicit TransientNoteListViewModel(QObject *parent = nullptr);
    ~TransientNoteListViewModel() override;

    // Follows the container's switches and list; componentComplete does it for QML.
    void attach(ProviderContainer &container);
    void classBegin() override {}
    void componentComplete() override;

    bool available() const { return m_available; }
    QString unavailableText() const;
    QString view() const;
    QString errorText() const;
    TransientNoteRowsModel *notes() const { return m_notes; }

    // "Refresh", "Retry" and pulling the list down.
    Q_INVOKABLE void refresh();
    // "New Transient Note".
    Q_INVOKABLE void createNote();
    // A row of the list.
    Q_INVOKABLE void openNote(int row);
    Q_INVOKABLE void goBack();

signals:
    void changed();

private:
    void switchesChanged();
    void listChanged();
    std::shared_ptr<TransientNoteListNotifier> list() const;
    static QCoro::Task<void> openEditor(QPointer<TransientNoteListViewModel> self, QString noteId);

    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_enabledSubscription;
    ProviderSubscription m_listSubscription;
    ProviderSubscription m_tickerSubscription;
    std::shared_ptr<SecondTicker> m_ticker;
    bool m_available = false;
    bool m_platformSupported = true;
    TransientNoteRowsModel *m_notes;
};

} // namespace np
