/*
 * Wires up the objects behind one ambient encounter: a recovery journal, the recording files, a
 * gateway over the session's client and a source of capture devices, all handed to a new
 * controller. The journal, files and devices are bound to the encounter, workspace binding and
 * patient of the same route arguments, and the journal and files also carry the caller's currency
 * check. The provider at the end publishes this wiring so the route can read it from the
 * container.
 */
#include "app/ambient/ambient_encounter_factory.h"

#include "app/ambient/ambient_capture_files.h"
#include "app/ambient/ambient_encounter_controller.h"
#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/native_ambient_capture_device.h"
#include "app/ambient/session_ambient_operation_gateway.h"
#include "app/encounters/clinical_encounter_route_args.h"
#include "app/identity/identity_registry.h"
#include "app/session/authorized_client.h"
#include "foundation/provider_container.h"

namespace np {

AmbientEncounterFactory makeAmbientEncounterFactory(ProviderContainer &owner)
{
    ProviderContainer *const container = &owner;
    // Captures just the container's address, so the container must outlive the returned factory;
    // the client and the identity registry are read anew at each call.
    return AmbientEncounterFactory([container](const ClinicalEncounterRouteArgs &args, const QUrl &origin,
                                               std::function<bool()> isCurrent) {
        const QString encounterId = args.encounterId();
        const QString patientId = args.patientId();
        const ClinicalWorkspaceBindingPtr binding = args.workspaceBinding();
        auto journal = std::make_shared<AmbientRecoveryJournal>(encounterId, isCurrent, binding, patientId);
        auto files = std::make_shared<AmbientCaptureFiles>(encounterId, isCurrent, binding, patientId);
        // The upload streams the recording from its protected file rather
        // than holding a whole recording in memory.
        const AuthorizedClient client =
            container->read(authorizedClientProvider)->withOrigin(origin.toString(QUrl::FullyEncoded));
        // Gateway and controller receive the same journal instance, so both work on one recovery
        // state. The lambda's shared pointer keeps the files object alive for as long as the
        // gateway may open an upload.
        std::shared_ptr<AmbientOperationGateway> gateway =
            SessionAmbientOperationGateway::create(client, encounterId, journal, [files](QString file) {
                return files->openForUpload(std::move(file));
            });
        // A new device for every capture: a closed device is never reused.
        AmbientEncounterController::DeviceFactory devices = [encounterId, binding, patientId] {
            return std::make_shared<NativeAmbientCaptureDevice>(encounterId, binding, patientId);
        };
        // Created without a parent, so it lives until the receiver of the parts deletes it. The
        // gateway is copied here because the returned parts still need it.
        auto *controller = new AmbientEncounterController(
            *container->read(identityRegistryProvider), std::move(devices), gateway, journal, patientId,
            [files](AmbientRecordedAudio audio) { return files->removeAcknowledged(std::move(audio)); },
            [files] { return files->removeEncounterRecordings(); });
        return AmbientEncounterParts{controller, std::move(gateway)};
    });
}

const Provider<AmbientEncounterFactory> ambientEncounterFactoryProvider([](Ref &ref) {
    return std::make_shared<AmbientEncounterFactory>(makeAmbientEncounterFactory(ref.container()));
});

} // namespace np
