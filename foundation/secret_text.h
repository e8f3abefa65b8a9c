#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace np {

// The text of a token (access, ID or refresh) where the application keeps
// it: its UTF-8 bytes in one wiped buffer, shared by every copy of the value
// and wiped when the last copy lets go, so that a sign-out leaves nothing
// of it behind in the holders' memory.
//
// Any text becomes one implicitly, the way a token enters a holder; the way
// back out is spelled: reveal() or utf8(), at the moment a caller has to hand
// the text on (a request header or body, the credential store). What the
// caller makes of it then is its own short-lived copy. A comparison takes
// the same time wherever two texts differ. Nothing prints or streams one
// (there is no such operator and no conversion that would make one), so a
// token cannot reach a log by accident.
class SecretText {
public:
    SecretText() = default;
    SecretText(const QString &text); // implicit on purpose: see above
    static SecretText fromUtf8(QByteArrayView bytes);

    bool isEmpty() const { return !m_shared; }
    // The bytes in place; valid while this value lives.
    QByteArrayView utf8() const;
    // A copy of the text, for an interface that takes one.
    QString reveal() const;

    // Lets go of this copy; the bytes are wiped when it was the last one.
    void clear() { m_shared.reset(); }

    bool operator==(const SecretText &other) const;

    // For tests that prove where tokens are (and are not) kept: visits the
    // bytes of every secret text alive in the process, each buffer once
    // however many copies share it.
    static void visitLiveForTesting(const std::function<void(QByteArrayView utf8)> &visit);

private:
    struct Shared;
    std::shared_ptr<const Shared> m_shared; // null for the empty text
};

} // namespace np
