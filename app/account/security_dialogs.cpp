/*
 * Turns a question into dialog properties, waits for the navigator to finish the dialog, and maps
 * its result to an answer. Any result other than the two known texts counts as Dismissed, so only
 * an exact "confirm" lets the action go ahead.
 */
#include "app/account/security_dialogs.h"

#include "app/ui/app_navigator.h"

#include <QUrl>
#include <QVariant>
#include <QVariantMap>

namespace np {
namespace {

const QUrl kDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Account/SecurityConfirmDialog.qml"));
const QString kConfirmed = QStringLiteral("confirm");
const QString kDeclined = QStringLiteral("decline");

QVariantMap dialogProperties(const SecurityQuestion &question)
{
    QVariantMap properties{{QStringLiteral("objectName"), question.name},
                           {QStringLiteral("title"), question.title},
                           {QStringLiteral("message"), question.message},
                           {QStringLiteral("confirmText"), question.confirmText},
                           {QStringLiteral("dismissible"), question.dismissible}};
    // The key is left out entirely when empty, so that no empty label is passed to the dialog.
    if (!question.declineText.isEmpty())
        properties.insert(QStringLiteral("declineText"), question.declineText);
    return properties;
}

SecurityAnswer answerOf(const QVariant &result)
{
    // QVariant converts many types to text, so the type is checked first and only a real QString
    // can match.
    const QString text = result.metaType() == QMetaType::fromType<QString>() ? result.toString() : QString();
    if (text == kConfirmed)
        return SecurityAnswer::Confirmed;
    if (text == kDeclined)
        return SecurityAnswer::Declined;
    return SecurityAnswer::Dismissed;
}

} // namespace

// The question is taken by value because the coroutine's frame must own it across the suspension.
QCoro::Task<SecurityAnswer> askSecurityQuestion(SecurityQuestion question)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return SecurityAnswer::Dismissed;
    const QVariantMap properties = dialogProperties(question);
    const QVariant result = co_await navigator->showDialog(kDialog, properties, question.name);
    co_return answerOf(result);
}

} // namespace np
