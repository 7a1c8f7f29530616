#pragma once

#include <QtGlobal>

// How many of the user's transfers are moving now, on either engine: what
// quitting would stop. The legacy count alone (NDUserSession::
// getRunningTaskCount) misses every upload and download of the web window,
// which go through the transfer engine, so a quit stopped them unasked.
//
// Counts the engine's own upload and download tasks that are transferring
// (a folder counts once, not per child) plus the legacy manager's running
// tasks; sync folders resume by themselves and do not count. Any thread.
namespace RunningTransfers {

qint32 count();

} // namespace RunningTransfers
