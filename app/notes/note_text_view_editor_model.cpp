/*
 * Keeps three things in step: the text given from outside, the editing flag and what the field
 * holds. Outside changes go through update, typing goes through edit, and both compare with
 * m_controllerText so that neither sets off the other.
 */
#include "app/notes/note_text_view_editor_model.h"

namespace np {

NoteTextViewEditorModel::NoteTextViewEditorModel(QObject *parent)
    : QObject(parent)
{
}

void NoteTextViewEditorModel::setText(const QString &text)
{
    update(text, m_isEditing);
}

void NoteTextViewEditorModel::setIsEditing(bool isEditing)
{
    update(m_text, isEditing);
}

void NoteTextViewEditorModel::update(const QString &text, bool isEditing)
{
    const bool textChangedNow = text != m_text;
    const bool editingChangedNow = isEditing != m_isEditing;
    m_text = text;
    m_isEditing = isEditing;
    if (textChangedNow)
        emit textChanged();
    if (editingChangedNow)
        emit isEditingChanged();
    // A repeated call changes nothing: with m_text "a" and the field at "ab", setText("a") keeps
    // "ab", while a switch of isEditing puts "a" back.
    if (m_controllerText == text || (!textChangedNow && !editingChangedNow))
        return;
    // Stored before the signals, so if the field answers the replacement by calling edit with the
    // same text, edit returns early.
    m_controllerText = text;
    emit controllerTextChanged();
    emit controllerTextReplaced(text);
}

void NoteTextViewEditorModel::edit(const QString &text)
{
    if (text == m_controllerText)
        return;
    m_controllerText = text;
    emit controllerTextChanged();
    emit edited(text);
}

} // namespace np
