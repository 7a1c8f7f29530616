#include "NBLog.h"

#include <QApplication>

#include <malloc.h>

int main(int argc, char *argv[])
{
    // Logging comes first so that everything after it, the application's
    // construction included, can be traced.
    NBLog::setUp({});
    // The engine's memory figures assume two allocator arenas; without the
    // limit every transfer thread may grow an arena of its own.
    mallopt(M_ARENA_MAX, 2);

    QApplication application(argc, argv);
    // The program lives in the tray: closing its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // No tray, delegate or window yet: the shell's event loop runs alone.
    return QApplication::exec();
}
