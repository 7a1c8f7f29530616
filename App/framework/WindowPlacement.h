#pragma once

#include <QString>

class QWidget;

// Where windows appear. A window opened from another is cascaded below and to
// the right of it, so the user sees that a second window exists; a window
// that remembers its place gets it back when it is made again, as long as
// that place is still on a screen.
class WindowPlacement
{
public:
    // Moves `window` a step below and right of `opener`, inside the screen's
    // free area (shrunk to it when larger); where that would put it exactly
    // over the opener, to the free area's top left corner instead.
    static void cascade(const QWidget &opener, QWidget &window);

    // Gives `window` the size and place last remembered under `key` (nothing
    // when none is), then remembers where it is when it is hidden or the
    // application quits, if it was moved or resized meanwhile.
    // Call once, after the window has set its own default size.
    static void remember(QWidget &window, const QString &key);
};
