/*
 * Reads WAV files back so that tests can compare header fields and loudness. The bytes of a file
 * are split at the fixed offsets of a 44-byte header, and the rest is taken as samples. Tags and
 * sizes are stored as found, so checking them is left to the caller.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cmath>

namespace np::test {

// The whole file, or nothing when it cannot be read.
inline QByteArray fileContent(const QString &path)
{
    // An unreadable file and an empty one give the same result, and WavFields::of turns both into
    // default fields.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of a 44-byte PCM WAV header and what follows it.
struct WavFields {
    QByteArray riff, wave, fmt, data;
    quint32 riffSize = 0, fmtSize = 0, sampleRate = 0, byteRate = 0, dataSize = 0;
    quint16 format = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    QByteArray pcm;

    static WavFields of(const QByteArray &file)
    {
        WavFields w;
        // Too short for a header: the empty tags and zeros are returned, and no offset below is
        // read past the end.
        if (file.size() < 44)
            return w;
        const char *b = file.constData();
        w.riff = file.mid(0, 4);
        // Reads byte by byte order rather than host order, and needs no alignment of the pointer.
        w.riffSize = qFromLittleEndian<quint32>(b + 4);
        w.wave = file.mid(8, 4);
        w.fmt = file.mid(12, 4);
        w.fmtSize = qFromLittleEndian<quint32>(b + 16);
        w.format = qFromLittleEndian<quint16>(b + 20);
        w.channels = qFromLittleEndian<quint16>(b + 22);
        w.sampleRate = qFromLittleEndian<quint32>(b + 24);
        w.byteRate = qFromLittleEndian<quint32>(b + 28);
        w.blockAlign = qFromLittleEndian<quint16>(b + 32);
        w.bitsPerSample = qFromLittleEndian<quint16>(b + 34);
        w.data = file.mid(36, 4);
        w.dataSize = qFromLittleEndian<quint32>(b + 40);
        // Takes what follows the header whatever dataSize says, so a test can compare the two.
        w.pcm = file.mid(44);
        return w;
    }

    // Root mean square of the 16-bit samples; 0 for none.
    double rms() const
    {
        // An odd last byte is dropped: 5 bytes give 2 samples.
        const qsizetype samples = pcm.size() / 2;
        if (samples == 0)
            return 0;
        double sum = 0;
        for (qsizetype i = 0; i < samples; ++i) {
            // Squaring as double avoids integer overflow in the sum. Samples 3 and -4 give sqrt((9
            // + 16) / 2), about 3.54.
            const double v = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
            sum += v * v;
        }
        return std::sqrt(sum / static_cast<double>(samples));
    }
};

} // namespace np::test
