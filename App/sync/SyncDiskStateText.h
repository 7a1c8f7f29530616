#pragma once

#include <QString>

// What a sync folder's working state means to the user, in the session's
// language; empty for a state the engine never reports.
QString syncDiskStateText(qint32 workingState);
