#include "app/ui/ui_helpers.h"

#include "app/ui/format_dob.h"
#include "app/ui/sync_text_controller.h"

#include <QMetaObject>

namespace np {

UiHelpers::UiHelpers(QObject *parent)
    : QObject(parent)
{
}

QString UiHelpers::formatDob(const QVariant &text, const QString &placeholder) const
{
    if (!text.isValid() || text.isNull())
        return np::formatDob(std::nullopt, placeholder);
    return np::formatDob(text.toString(), placeholder);
}

bool UiHelpers::syncTextController(QObject *field, const QString &text) const
{
    if (field == nullptr)
        return false;

    // Qt's text items keep the selection as start/end plus the cursor, which
    // sits at one of the two ends: that end is the extent.
    const int selectionStart = field->property("selectionStart").toInt();
    const int selectionEnd = field->property("selectionEnd").toInt();
    const int cursor = field->property("cursorPosition").toInt();
    TextEditingValue value;
    value.text = field->property("text").toString();
    value.selection = cursor == selectionStart ? TextSelection{selectionEnd, selectionStart}
                                               : TextSelection{selectionStart, selectionEnd};

    if (!np::syncTextController(value, text))
        return false;

    // Setting the text ends any composition and resets the selection; the
    // kept selection goes back right after, before anything repaints.
    field->setProperty("text", value.text);
    const TextSelection &selection = value.selection;
    if (selection.baseOffset == selection.extentOffset)
        field->setProperty("cursorPosition", selection.extentOffset);
    else
        QMetaObject::invokeMethod(field, "select", Q_ARG(int, selection.baseOffset),
                                  Q_ARG(int, selection.extentOffset));
    return true;
}

void UiHelpers::placeBefore(QQuickItem *item, QQuickItem *before) const
{
    if (item == nullptr || before == nullptr || item == before || item->parentItem() != before->parentItem())
        return;
    item->stackBefore(before);
}

} // namespace np
