#pragma once

// A drop of 1,999 files in 20 folders onto the main window's list: the time
// from the drop to the engine's first upload request, next to the counting
// walk alone plus the engine's own first request given the same paths
// directly; and the longest the main thread was kept from its events
// meanwhile. Prints its rows and the goal lines "drop" and "stall".
//
// Needs a QApplication (the window is a widget) and a fresh HOME; runs the
// local service in this process, on its own threads.
void benchDrop();
