/*
 * Extends the session fixture's backend and container with two server contracts, a QML engine and
 * a window, so that note type tests can run the same state through providers or through a loaded
 * card. SetUp puts the contracts on the backend and ties the engine to the container; TearDown
 * deletes the card before it cuts that tie. In between, helpers arrange server data, inspect the
 * requests the backend recorded and look up items in the card opened last.
 */
#pragma once

#include "app/encounters/note_type_providers.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/offscreen_item.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace np::test {

// A signed-in clinician's application against the encounters and patients
// contracts on one loopback backend, with a window whose QML engine reads
// the application's container.
class NoteTypeTest : public SessionManagerTest {
public:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // A skipped base leaves the contracts null and the engine without a container, so derived
        // fixtures have to check IsSkipped() as well before they go on.
        if (IsSkipped())
            return;
        encounters = installEncountersContract(backend);
        patients = installPatientsContract(backend);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        window.resize(420, 420);
    }

    void TearDown() override
    {
        if (signedOutAppIsSetUp()) {
            settle();
            // The card goes while the engine still has its container, because its bindings may
            // read providers until the end. If something else has already destroyed the item, the
            // QPointer is null and the delete does nothing.
            delete card.data();
            settle();
            setQmlProviderContainer(engine, nullptr);
        }
        SessionManagerTest::TearDown();
    }

    // An unlocked selection of the encounter on the server.
    void putUnlockedSelection(const QString &encounterId, const char *key, const char *version = "2024.07")
    {
        encounters->putSelection(
            encounterId,
            {{"noteTypeKey", key},
             {"loinc", {{"system", "http://loinc.org"}, {"code", "11506-3"}, {"display", "Progress note"}}},
             {"shape", "DocumentReference"},
             {"profileUrl", "https://example.test/profile"},
             {"gatingMatrixVersion", version},
             {"locked", false},
             {"lockedAt", nullptr},
             {"selectedBy", nullptr}});
    }

    // The bodies of the lock requests the backend saw, in order.
    QList<Json> lockBodies(const QString &encounterId) const
    {
        // A POST without an object body still adds a null entry, so the list's size counts
        // requests and not just readable bodies.
        QList<Json> bodies;
        for (const auto &request : backend.requests()) {
            if (request.method == "POST"
                && request.path == QStringLiteral("/api/v2/encounters/%1/note-type").arg(encounterId))
                bodies << request.objectBody().value_or(Json());
        }
        return bodies;
    }
    int requestsFor(const QString &path) const
    {
        // The method is not looked at, so a GET and a POST to the same path both count.
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    std::optional<PendingNoteTypeChoice> pending(const QString &encounterId)
    {
        return container->read(pendingNoteTypeSelectionProvider)->choice(encounterId);
    }

    // The card for an encounter, in the window.
    QQuickItem *openCard(const QString &encounterId)
    {
        QQuickItem *item = loadIntoWindow(
            engine, window, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/NoteTypeSelectionCard.qml")),
            {{QStringLiteral("encounterId"), encounterId}}, false);
        card = item;
        return item;
    }
    QQuickItem *find(const char *objectName) const { return findItem(card, objectName); }
    QString text(const char *objectName) const { return itemText(card, objectName); }
    bool shown(const char *objectName) const { return itemShown(card, objectName); }
    QString dropdownText() const
    {
        const QQuickItem *box = find("noteTypeDropdownBox");
        // The marker keeps a box that was not found apart from one that shows empty text.
        return box ? box->property("displayText").toString() : QStringLiteral("<missing>");
    }

    std::shared_ptr<EncountersContract> encounters;
    std::shared_ptr<PatientsContract> patients;
    // Members are destroyed in reverse order, so the window and what it holds go before the
    // engine.
    QQmlEngine engine;
    QQuickWindow window;
    QPointer<QQuickItem> card;
};

} // namespace np::test
