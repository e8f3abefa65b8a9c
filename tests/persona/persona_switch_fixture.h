#pragma once

#include "app/account/local_caches.h"
#include "app/ambient/ambient_persona_clean_up.h"
#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/device_journal_storage.h"
#include "app/ambient/pending_upload_queue.h"
#include "app/ambient/recording_storage_service.h"
#include "app/ambient/recording_vault.h"
#include "app/auth/auth_exceptions.h"
#include "app/exports/temporary_exports.h"
#include "app/identity/auth_service.h"
#include "app/net/platform_services_provider.h"
#include "app/persona/account_persona_controller.h"
#include "app/session/session_events.h"
#include "foundation/clean_up_event.h"
#include "foundation/iso_instant.h"
#include "platform/preference_store.h"
#include "tests/session/session_manager_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace np::test {

// How a switch ended, as its caller sees it.
struct SwitchOutcome {
    std::optional<AccountPersonaState> state;
    QString kind; // "blocked", "api" or the failure's type for anything else
    QString message;
    int status = 0;
    QString code;
    bool reauthRequired = false;
};

// What of the persona's data is on the device.
struct DeviceData {
    bool recordings = false;
    bool exports = false;
    bool offlineCache = false;
    bool transcriptCache = false;
    bool journal = false;

    bool operator==(const DeviceData &) const = default;
    static DeviceData all() { return {true, true, true, true, true}; }
    static DeviceData none() { return {}; }
};

inline std::ostream &operator<<(std::ostream &out, const DeviceData &data)
{
    return out << "{recordings " << data.recordings << ", exports " << data.exports << ", offline "
               << data.offlineCache << ", transcripts " << data.transcriptCache << ", journal "
               << data.journal << "}";
}

// A signed-in application (the real session manager, sign-in service and
// credential store against the contract backend) with the device's stores
// installed as the shell installs them: the local caches in the preference
// file, the recordings vault and the exports folder in the support folder,
// the recovery journal and the pending upload list in the credential store.
// The controller is the one its provider builds, so the sign-out it asks for
// is read from the session's events.
class PersonaSwitchTest : public SessionManagerTest {
public:
    inline static const QString kUploadsKey = QStringLiteral("pending_upload_queue_v1");
    inline static const QString kUploadsMarker = QStringLiteral("pending_upload_queue_secure_migrated_v1");
    inline static const QString kOfflineEntry = QStringLiteral("patient_portal_cache_h_device_summary");
    inline static const QString kTranscriptEntry = QStringLiteral("transcript_cache_h_device_transcript");
    inline static const QString kSwitchPath = QStringLiteral("/session/persona/switch");

    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        m_caches = container->read(localCachesProvider);
        m_cachesInstallation.emplace(*m_caches);
        m_vault = container->read(recordingVaultProvider);
        m_vaultInstallation.emplace(*m_vault);
        m_journal = container->read(deviceJournalStorageProvider);
        m_journalInstallation.emplace(*m_journal);
        m_uploads = container->read(pendingUploadQueueStoreProvider);
        m_uploadsInstallation.emplace(*m_uploads);
        // As the application is composed: each feature clears its own stores
        // when the persona changes.
        CleanUpEvent &cleanUp = *container->read(personaSwitchCleanUpProvider);
        subscribeExportsToCleanUp(
            cleanUp, container->read(platformServicesProvider)->applicationSupportDirectory.get());
        subscribeAmbientToPersonaSwitch(cleanUp, *container);
    }

    void TearDown() override
    {
        if (!signedOutAppIsSetUp())
            return;
        settle();
        for (const QString &key :
             {QString::fromLatin1(LocalCaches::KeyEntry), QString::fromLatin1(RecordingVault::KeyEntry),
              DeviceJournalStorage::storageKey, kUploadsKey, kUploadsMarker})
            erase(key);
        m_uploadsInstallation.reset();
        m_journalInstallation.reset();
        m_vaultInstallation.reset();
        m_cachesInstallation.reset();
        SessionManagerTest::TearDown();
    }

    // Signs `account` in with these personas on the server (the first active).
    void signInAs(Account account, const QStringList &personas)
    {
        contract->setAccountPersonas(account, personas);
        signIn({}, account);
    }

    AccountPersonaController &controller() { return *container->read(accountPersonaControllerProvider); }

    SwitchOutcome switchTo(AccountPersona target)
    {
        SwitchOutcome outcome;
        try {
            outcome.state = runTask(controller().switchTo(target));
        } catch (const AccountPersonaSwitchBlockedException &error) {
            outcome.kind = QStringLiteral("blocked");
            outcome.message = error.message();
        } catch (const AccountPersonaApiException &error) {
            outcome.kind = QStringLiteral("api");
            outcome.message = error.message();
            outcome.status = error.statusCode();
            outcome.code = error.code();
            outcome.reauthRequired = error.reauthRequired();
        } catch (const std::exception &error) {
            outcome.kind = QString::fromLatin1(typeid(error).name());
            outcome.message = QString::fromUtf8(error.what());
        }
        settle();
        return outcome;
    }

    int switchRequests() const { return requestsTo("POST", kSwitchPath); }

    // --- The device's data ---------------------------------------------------------

    QString recordingFile() const
    {
        return QDir(RecordingStorageService::recordingsRoot())
            .filePath(QStringLiteral("p/s/recording_1.wav.enc"));
    }
    QString exportFile()
    {
        return QDir(TemporaryExports::folderPath(supportDirectory())).filePath(QStringLiteral("note.pdf"));
    }
    ApplicationSupportDirectory &supportDirectory() { return *services.applicationSupportDirectory; }

    // One of everything a switch clears; the journal's entry belongs to an
    // earlier sign-in unless `owner` names one.
    void placeDeviceData(std::optional<QString> owner = std::nullopt)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(recordingFile()).path()));
        writeFile(recordingFile());
        TemporaryExports::locateFolder(supportDirectory());
        writeFile(exportFile());
        // Older than the clock's now, as every export a cleanup may remove is.
        QFile exported(exportFile());
        ASSERT_TRUE(exported.open(QIODevice::ReadWrite));
        ASSERT_TRUE(exported.setFileTime(m_clock.now().addSecs(-60), QFileDevice::FileModificationTime));
        services.preferences->setString(kOfflineEntry, QStringLiteral("{}"));
        services.preferences->setString(kTranscriptEntry, QStringLiteral("{}"));
        storeJournalEntry(owner.value_or(QString(64, QLatin1Char('b'))));
    }

    void storeJournalEntry(const QString &owner)
    {
        Json entry = Json::object();
        entry["value"] = Json::object();
        entry["updatedAt"] = formatInstantWithMillis(m_clock.now()).toStdString();
        entry["owner"] = owner.toStdString();
        // Appended in place: GCC 12 sees a bogus overflow in the move that
        // `std::string + const char *` inlines (its -Warray-bounds).
        std::string key(64, 'a');
        key += ":upload:rec-1";
        Json entries = Json::object();
        entries[key] = std::move(entry);
        Json document = Json::object();
        document["version"] = 1;
        document["entries"] = std::move(entries);
        put(DeviceJournalStorage::storageKey, QString::fromStdString(document.dump()));
    }

    // An entry of the signed-in clinician's own capture.
    void storeOwnJournalEntry()
    {
        const ClinicalWorkspaceBindingPtr binding = AuthService::clinicalWorkspaceBinding();
        ASSERT_TRUE(binding);
        storeJournalEntry(AmbientRecoveryJournal::ownerOf(*binding));
    }

    void storePendingUpload()
    {
        Json entry = Json::object();
        entry["filePath"] = "/recordings/left-behind.wav";
        entry["patientId"] = "patient-1";
        entry["scopeId"] = "scope-1";
        entry["updatedAt"] = formatInstantWithMillis(m_clock.now()).toStdString();
        put(kUploadsKey, QString::fromStdString(Json::array({entry}).dump()));
        put(kUploadsMarker, QStringLiteral("1"));
    }

    // What the files and preferences show now; the journal from the store.
    DeviceData deviceData()
    {
        DeviceData data = filesNow();
        data.journal = stored(DeviceJournalStorage::storageKey).has_value();
        return data;
    }

    // The part that can be read without waiting.
    DeviceData filesNow()
    {
        DeviceData data;
        data.recordings = QFileInfo::exists(recordingFile());
        data.exports = QFileInfo::exists(exportFile());
        data.offlineCache = services.preferences->getString(kOfflineEntry).has_value();
        data.transcriptCache = services.preferences->getString(kTranscriptEntry).has_value();
        return data;
    }

    // What the device held when the server was asked to switch. The journal
    // is read from the credential store by a request sent at that moment,
    // which the Secret Service answers after every change sent before it.
    struct AtRequest {
        bool seen = false;
        DeviceData data;
        std::optional<bool> journalRead;
    };
    std::shared_ptr<AtRequest> lookWhenTheServerIsAsked()
    {
        auto seen = std::make_shared<AtRequest>();
        CognitoAuthContract::PersonaSwitchBend bend;
        bend.onRequest = [this, seen](const ContractRequest &) {
            seen->seen = true;
            seen->data = filesNow();
            spawn(readJournalInto(m_keychain.get(), seen));
        };
        contract->bendPersonaSwitch(std::move(bend));
        return seen;
    }

    static QCoro::Task<> readJournalInto(SecureKeyValueStore *store, std::shared_ptr<AtRequest> seen)
    {
        const std::optional<QString> text = co_await store->read(DeviceJournalStorage::storageKey);
        seen->journalRead = text.has_value();
    }

private:
    static void writeFile(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("persona data");
    }

    std::shared_ptr<LocalCaches> m_caches;
    std::optional<LocalCaches::Installation> m_cachesInstallation;
    std::shared_ptr<RecordingVault> m_vault;
    std::optional<RecordingVault::Installation> m_vaultInstallation;
    std::shared_ptr<DeviceJournalStorage> m_journal;
    std::optional<DeviceJournalStorage::Installation> m_journalInstallation;
    std::shared_ptr<PendingUploadQueueStore> m_uploads;
    std::optional<PendingUploadQueueStore::Installation> m_uploadsInstallation;
};

} // namespace np::test
