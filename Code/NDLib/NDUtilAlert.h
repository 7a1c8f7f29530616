#pragma once

#include <QString>

// Messages to the user from code that has no window of its own.
namespace NDUtil {

// An application-modal warning titled "Alert" with the message as its
// informative text and one button "OK" (both localised); a null message
// shows an empty text. Returns when the user has closed it, with the
// presenter's answer: 0 for "OK", -1 when nothing was shown.
int showAlert(const QString &message);

} // namespace NDUtil
