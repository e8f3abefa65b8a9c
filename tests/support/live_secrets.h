#pragma once

#include "foundation/secret_text.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace np::test {

// How many secret texts alive in the process hold `text` (as UTF-8, whole
// or inside a longer value); each shared buffer counts once.
inline int liveSecretsHolding(const QString &text)
{
    const QByteArray needle = text.toUtf8();
    int holding = 0;
    SecretText::visitLiveForTesting([&](QByteArrayView bytes) {
        if (!needle.isEmpty() && bytes.contains(needle))
            ++holding;
    });
    return holding;
}

// Those of `texts` that some live secret text still holds.
inline QStringList heldBySecrets(const QStringList &texts)
{
    QStringList held;
    for (const QString &text : texts) {
        if (liveSecretsHolding(text) > 0)
            held << text;
    }
    return held;
}

} // namespace np::test
