#pragma once

#include "AlertPresenter.h"

#include <QString>

// The dialogs' question before a step the user may still call off: "Alert"
// over the informative text, with the buttons "OK" and "Cancel" (localised).
// True only when the user chose "OK".
bool askOkCancel(const QString &informative, AlertRequest::Style style = AlertRequest::Warning);
