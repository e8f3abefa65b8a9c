#pragma once

#include <QString>

#include <stdexcept>

namespace np {

// A recording file could not be found, written or removed. The message is
// one of a few fixed sentences and never names the file.
class RecordingFileException : public std::runtime_error {
public:
    explicit RecordingFileException(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace np
