/*
 * Chooses the concrete class behind each service and hands the whole set to the caller as one
 * movable value. Only the wake lock differs by platform at compile time. Some services are not
 * ready for use on return: the save dialog, for one, throws until it has been given an engine.
 */
#include "platform/platform_services.h"

#include "platform/build_app_version_info.h"
#include "platform/dbus_screen_wake_lock.h"
#include "platform/desktop_url_launcher.h"
#include "platform/device_information.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux_update_facility.h"
#include "platform/local_deep_link_source.h"
#include "platform/presented_save_file_dialog.h"
#include "platform/qt_app_lifecycle.h"
#include "platform/qt_microphone_recorder.h"
#include "platform/qt_system_appearance.h"
#include "platform/settings_preference_store.h"
#include "platform/share_sheet.h"
#include "platform/standard_application_support_directory.h"
#include "platform/windows_screen_wake_lock.h"

namespace np {

// Defaulted here and not in the header, which only forward-declares the services: unique_ptr needs
// the complete type to delete what it holds.
PlatformServices::PlatformServices() = default;
// Members go in reverse order of declaration, updates first and secureStore last.
PlatformServices::~PlatformServices() = default;
PlatformServices::PlatformServices(PlatformServices &&) noexcept = default;
PlatformServices &PlatformServices::operator=(PlatformServices &&) noexcept = default;

PlatformServices PlatformServices::createDefault(QWindow *window)
{
    PlatformServices services;
    services.secureStore = std::make_unique<KeychainSecureStore>();
    services.preferences = std::make_unique<SettingsPreferenceStore>();
    services.urlLauncher = std::make_unique<DesktopUrlLauncher>();
    services.applicationSupportDirectory = std::make_unique<StandardApplicationSupportDirectory>();
    services.versionInfo = std::make_unique<BuildAppVersionInfo>();
    services.lifecycle = std::make_unique<QtAppLifecycle>(window);
    services.appearance = std::make_unique<QtSystemAppearance>();
    services.deepLinks = std::make_unique<LocalDeepLinkSource>();
    // The audio input is settled once, here; a later change of the environment does not reach this
    // recorder.
    services.microphone =
        std::make_unique<QtMicrophoneRecorder>(QtMicrophoneRecorder::inputFromEnvironment());
    services.deviceInformation = std::make_unique<SystemDeviceInformation>();
#ifdef Q_OS_WIN
    services.screenWakeLock = std::make_unique<WindowsScreenWakeLock>();
#else
    // NP_APP_NAME must expand to a string literal, or QStringLiteral does not compile.
    services.screenWakeLock = std::make_unique<DBusScreenWakeLock>(
        QStringLiteral(NP_APP_NAME),
        QStringLiteral("Keeping the screen on during a recording or while a note is read"));
#endif
    services.shareSheet = std::make_unique<PresentedShareSheet>();
    services.saveFileDialog = std::make_unique<PresentedSaveFileDialog>();
    services.updates = std::make_unique<LinuxUpdateFacility>();
    return services;
}

} // namespace np
