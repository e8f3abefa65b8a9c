#pragma once

#include "platform/platform_export.h"

#include <memory>

class QWindow;

namespace np {

class AppLifecycle;
class AppVersionInfo;
class ApplicationSupportDirectory;
class DeepLinkSource;
class DeviceInformation;
class MicrophoneRecorder;
class PreferenceStore;
class SaveFileDialog;
class ScreenWakeLock;
class ShareSheet;
class SecureKeyValueStore;
class SystemAppearance;
class UpdateFacility;
class UrlLauncher;

// Everything the host constructs for the application library. The host owns
// the services; the library only borrows them for the life of the process.
struct NP_PLATFORM_EXPORT PlatformServices {
    PlatformServices();
    ~PlatformServices();
    PlatformServices(PlatformServices &&) noexcept;
    PlatformServices &operator=(PlatformServices &&) noexcept;

    // The real facilities of this machine; the lifecycle follows the window.
    static PlatformServices createDefault(QWindow *window);

    std::unique_ptr<SecureKeyValueStore> secureStore;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<UrlLauncher> urlLauncher;
    std::unique_ptr<ApplicationSupportDirectory> applicationSupportDirectory;
    std::unique_ptr<AppVersionInfo> versionInfo;
    std::unique_ptr<AppLifecycle> lifecycle;
    std::unique_ptr<SystemAppearance> appearance; // dark and high-contrast settings of the desktop
    // Links of the application's scheme opened on the desktop. The default one
    // does not listen yet: the host decides at start-up whether this process
    // listens or hands its link to one that already does.
    std::unique_ptr<DeepLinkSource> deepLinks;
    std::unique_ptr<MicrophoneRecorder> microphone;
    std::unique_ptr<DeviceInformation> deviceInformation; // what a recording says about this machine
    // Keeps the screen from dimming or locking while it is held.
    std::unique_ptr<ScreenWakeLock> screenWakeLock;
    // Hands a link to other programs or people; on the desktop the
    // application's own sheet, which the shell installs (PresentedShareSheet).
    std::unique_ptr<ShareSheet> shareSheet;
    // Where a file is saved; on the desktop drawn over the application's
    // window, which the shell installs (PresentedSaveFileDialog).
    std::unique_ptr<SaveFileDialog> saveFileDialog;
    // Downloads and installs new releases where the platform can; on Linux
    // it reports itself unavailable.
    std::unique_ptr<UpdateFacility> updates;
};

} // namespace np
