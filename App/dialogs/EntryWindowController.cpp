#include "EntryWindowController.h"

#include <QCloseEvent>

void EntryWindowController::setMBoxData(const Entry &entry)
{
    m_entry = entry;
    m_hasEntry = true;
    // The window loads once, so each hand-over is shown once: now, or when
    // the window loads.
    if (isWindowLoaded())
        fillEntry();
}

void EntryWindowController::closeEvent(QCloseEvent *event)
{
    m_closed = true;
    KRWindowController::closeEvent(event);
}
