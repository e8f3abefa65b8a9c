/*
 * Copies a QML error's URL, line and description, with its full text as what().
 */
#include "app/shell/qml_error_exception.h"

#include <QQmlError>

namespace np {

QmlErrorException::QmlErrorException(const QQmlError &error)
    : std::runtime_error(error.toString().toStdString())
    , m_url(error.url())
    , m_line(error.line())
    , m_description(error.description())
{
}

} // namespace np
