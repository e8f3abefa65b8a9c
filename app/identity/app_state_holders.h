/*
 * Pairs each empty state struct with a QObject that holds it and a provider that builds the
 * holder. Users read state(), listen to stateChanged and call reset to return to the default
 * value. The four sets have the same shape and share no state with one another.
 */
#pragma once

#include "foundation/provider.h"

#include <QObject>

#include <memory>

namespace np {

// Application state holders that carry nothing yet; they exist so a persona
// switch can reset them and the patient list can invalidate one of them.

struct PatientState {
    // With no members any two values are equal, so a comparison cannot reveal a reset; the signal
    // does.
    bool operator==(const PatientState &) const = default;
};

struct NoteState {
    bool operator==(const NoteState &) const = default;
};

struct AudioState {
    bool operator==(const AudioState &) const = default;
};

struct VerificationState {
    bool operator==(const VerificationState &) const = default;
};

class PatientStateNotifier : public QObject {
    Q_OBJECT
public:
    explicit PatientStateNotifier(QObject *parent = nullptr);
    // A reference into the holder: it is valid only as long as the holder lives, and shows the new
    // value after a reset.
    const PatientState &state() const { return m_state; }
    void reset();
signals:
    void stateChanged();

private:
    PatientState m_state;
};

class NoteStateNotifier : public QObject {
    Q_OBJECT
public:
    explicit NoteStateNotifier(QObject *parent = nullptr);
    const NoteState &state() const { return m_state; }
    void reset();
signals:
    void stateChanged();

private:
    NoteState m_state;
};

class AudioStateNotifier : public QObject {
    Q_OBJECT
public:
    explicit AudioStateNotifier(QObject *parent = nullptr);
    const AudioState &state() const { return m_state; }
    void reset();
signals:
    void stateChanged();

private:
    AudioState m_state;
};

class VerificationStateNotifier : public QObject {
    Q_OBJECT
public:
    explicit VerificationStateNotifier(QObject *parent = nullptr);
    const VerificationState &state() const { return m_state; }
    void reset();
signals:
    void stateChanged();

private:
    VerificationState m_state;
};

// The holder is built without a QObject parent because the shared pointer owns it; a parent would
// delete it a second time. Being inline, the provider is one object for every file that includes
// this header.
inline const Provider<PatientStateNotifier> patientStateProvider([](Ref &) {
    return std::make_shared<PatientStateNotifier>();
});
inline const Provider<NoteStateNotifier> noteStateProvider([](Ref &) {
    return std::make_shared<NoteStateNotifier>();
});
inline const Provider<AudioStateNotifier> audioStateProvider([](Ref &) {
    return std::make_shared<AudioStateNotifier>();
});
inline const Provider<VerificationStateNotifier> verificationStateProvider([](Ref &) {
    return std::make_shared<VerificationStateNotifier>();
});

} // namespace np
