/*
 * Exports the C-linkage function that starts the application and imports the QML plugins linked
 * into it. Arguments are checked first, and only then does control pass to np::startApplication,
 * whose result is returned to the caller.
 */
#include "app/shell/app_start.h"

#include <QtQml/qqmlextensionplugin.h>

// Static plugins need these references to be linked in and registered; the macro belongs at global
// scope, outside any namespace.
Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ClinicianPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientsPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ChartPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_RosterPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_EhrPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_AmbientPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_DictationPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_TransientPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_AccountPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_EncounterWorkspacePlugin)

extern "C" Q_DECL_EXPORT int np_app_start(const np::AppEntryArgs *args)
{
    // The null test must come first, since the version is read through the pointer.
    if (args == nullptr || args->abiVersion != np::kAppEntryAbiVersion)
        return 1;
    return np::startApplication(*args);
}
