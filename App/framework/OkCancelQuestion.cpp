/*
 * Builds a two-button alert and reports whether the first button answered it.
 */
#include "OkCancelQuestion.h"

#include "NDUtilText.h"

using NDUtil::localized;

bool askOkCancel(const QString &informative, AlertRequest::Style style)
{
    AlertRequest question;
    question.messageText = localized(QStringLiteral("Alert"));
    question.informativeText = informative;
    question.buttons = QStringList{localized(QStringLiteral("OK")), localized(QStringLiteral("Cancel"))};
    question.style = style;
    // The answer for "OK" is 0, its place in the list above.
    return AlertPresenter::shared().present(question) == 0;
}
