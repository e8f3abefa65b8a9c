/*
 * Provides a signed-out-to-signed-in session fixture with the processing contract on its backend
 * and a QML engine tied to the application's container, so a card loaded into the window works
 * with the providers a test can read. openCard() comes first; the look-ups then search below that
 * card by object name. Tear-down runs in reverse, removing the card before the container is
 * detached and the session ends.
 */
#pragma once

#include "app/notes/note_processing_status.h"
#include "app/notes/note_processing_status_card_model.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/find_named.h"
#include "tests/support/note_processing_contract.h"
#include "tests/support/offscreen_item.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace np::test {

// A signed-in clinician against the post-sign processing contract, with a
// window whose QML engine reads the application's container. Time is the
// fixture's manual clock.
class NoteProcessingTest : public SessionManagerTest {
public:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        processing = installNoteProcessingContract(backend);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        window.resize(480, 480);
    }

    void TearDown() override
    {
        // Set-up may have been skipped, in which case there is no card or container to take down.
        if (signedOutAppIsSetUp()) {
            settle();
            // The card must go while the engine still has its container. The first settle() lets
            // running work end, the second whatever the deletion sets off.
            delete card.data();
            settle();
            setQmlProviderContainer(engine, nullptr);
        }
        SessionManagerTest::TearDown();
    }

    // The card of a note in the window.
    QQuickItem *openCard(const NoteProcessingArgs &args)
    {
        card = loadIntoWindow(
            engine, window,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/NoteProcessingStatusCard.qml")),
            {{QStringLiteral("noteId"), args.noteId},
             {QStringLiteral("encounterId"), args.encounterId},
             {QStringLiteral("dictated"), args.dictated}},
            false);
        return card;
    }
    NoteProcessingStatusCardModel *model() const
    {
        return card ? card->property("model").value<NoteProcessingStatusCardModel *>() : nullptr;
    }
    // Asks for the model anew on each turn, since it may not exist yet, and then settles so that
    // the items have caught up with the view.
    bool waitForView(NoteProcessingStatusCardModel::View view)
    {
        const bool reached = spinUntil([&] { return model() && model()->view() == view; });
        settle();
        return reached;
    }

    QQuickItem *find(const QString &name) const { return qobject_cast<QQuickItem *>(findNamed(card, name)); }
    QString text(const QString &name) const
    {
        const QQuickItem *item = find(name);
        // The marker keeps an absent item apart from one whose text is empty when a comparison
        // fails.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    bool shown(const QString &name) const
    {
        const QQuickItem *item = find(name);
        // False for a missing item too. Visibility includes the parents', so an item inside a
        // hidden group is not shown.
        return item && item->isVisible();
    }
    bool enabled(const QString &name) const
    {
        const QQuickItem *item = find(name);
        return item && item->isEnabled();
    }

    int requestsTo(const QByteArray &method, const QString &path) const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }
    QList<Json> bodiesTo(const QString &path) const
    {
        QList<Json> bodies;
        for (const auto &request : backend.requests()) {
            if (request.method == "POST" && request.path == path)
                bodies << request.objectBody().value_or(Json());
        }
        return bodies;
    }

    std::shared_ptr<NoteProcessingContract> processing;
    QQmlEngine engine;
    QQuickWindow window;
    // Turns null when a test deletes the card itself, which makes the deletion in TearDown()
    // harmless.
    QPointer<QQuickItem> card;
};

} // namespace np::test
