/*
 * Fills in a warning request and hands it to the shared presenter, whose answer goes back to the
 * caller unchanged.
 */
#include "NDUtilAlert.h"

#include "AlertPresenter.h"
#include "NDUtilText.h"

namespace {

} // namespace

int NDUtil::showAlert(const QString &message)
{
    AlertRequest request;
    request.messageText = localized(QStringLiteral("Alert"));
    request.informativeText = message.isNull() ? QStringLiteral("") : message;
    request.buttons = QStringList{localized(QStringLiteral("OK"))};
    request.style = AlertRequest::Warning;
    return AlertPresenter::shared().present(request);
}
