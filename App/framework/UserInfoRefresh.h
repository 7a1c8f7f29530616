#pragma once

#include "NDUserInfo.h"

#include <functional>

class QObject;

// Asks for the signed-in user's latest record and hands it to `fresh`, on
// the main thread and only while `window` is still open. A refused or empty
// answer calls nothing: the window keeps the record it has until the next
// refresh.
void refreshUserInfo(QObject *window, std::function<void(const NDUserInfo &)> fresh);
