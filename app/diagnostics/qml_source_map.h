#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace np::QmlSourceMap {

// The path below the source root of a QML file the application loads from
// its resources ("qrc:/qt/qml/NolderParvex/Ui/SnackBar.qml" is
// "app/ui/SnackBar.qml"), or none for a file outside its own QML modules.
std::optional<QString> sourcePathOf(const QUrl &url);

// The trace text of a place in a QML file ("app/ui/SnackBar.qml:12"); empty,
// so without an own location, when the file is not one of ours.
QString traceOf(const QUrl &url, int line);

} // namespace np::QmlSourceMap
