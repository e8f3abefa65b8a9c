#pragma once

#include "platform/platform_export.h"
#include "platform/save_file_dialog.h"

#include <QPointer>

class QWindow;

namespace np {

// The desktop's own file chooser, asked through the XDG desktop portal on
// the session bus (org.freedesktop.portal.FileChooser, SaveFile), as desktop
// applications ask for it: the person gets the dialog they know, with their
// bookmarks, their screen reader's names and the desktop's question before a
// file is replaced. Where the session offers no file chooser (no bus, no
// portal, or a portal without that interface), the fallback dialog is shown
// instead. The application's windows take no input while the chooser is
// open, as under an application-modal dialog.
class NP_PLATFORM_EXPORT PortalSaveFileDialog : public SaveFileDialog {
public:
    // The fallback must outlive this object; the chooser is placed over
    // `parentWindow` (none: whichever window is active).
    explicit PortalSaveFileDialog(SaveFileDialog &fallback, QWindow *parentWindow = nullptr);

    // A chosen file comes back as its local path (the extension added when
    // the name has none and no file of the extended name exists); a
    // dismissed chooser as none. Throws PlatformException when the chooser
    // failed or chose a place that is not a local file.
    QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest request) override;

    // Whether the session bus offers the file chooser: the portal answers
    // for the interface's "version" property. A portal that only serves
    // other interfaces (settings, say) does not count.
    static QCoro::Task<bool> fileChooserOffered();

private:
    SaveFileDialog *m_fallback;
    QPointer<QWindow> m_parentWindow;
};

} // namespace np
