#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace np {

// The narrative card's hold on its text field. The field keeps its own
// text while the clinician types; the text given from outside replaces it
// only when it says something the field does not already show, so the echo
// of a keystroke never moves the cursor, and a change made elsewhere (a
// section card, a reload) lands with the selection kept where it still fits.
class NoteTextViewEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool isEditing READ isEditing WRITE setIsEditing NOTIFY isEditingChanged)
    // What the field holds now.
    Q_PROPERTY(QString controllerText READ controllerText NOTIFY controllerTextChanged)

public:
    explicit NoteTextViewEditorModel(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isEditing() const { return m_isEditing; }
    void setIsEditing(bool isEditing);
    QString controllerText() const { return m_controllerText; }

    // The field changed under the clinician's hands: reported whole.
    Q_INVOKABLE void edit(const QString &text);

signals:
    void textChanged();
    void isEditingChanged();
    void controllerTextChanged();
    // The field is to show `text` now, its selection clamped to it.
    void controllerTextReplaced(const QString &text);
    // An edit, for the owner's callback.
    void edited(const QString &text);

private:
    void update(const QString &text, bool isEditing);

    QString m_text;
    bool m_isEditing = false;
    QString m_controllerText;
};

} // namespace np
