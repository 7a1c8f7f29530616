#pragma once

#include <functional>

// Hand-over to the thread that runs the application's event loop.
bool isMainThread();
// Whether the calling thread serves events: the main thread, or a thread inside
// its event loop. A pool thread has an event dispatcher but no loop turning it,
// so it may block on an answer instead.
bool servesEvents();
// Queues the function to the main thread and returns at once.
void runOnMain(std::function<void()> function);
// Runs the function on the main thread and waits for it; on the main thread it runs at once.
void runOnMainAndWait(const std::function<void()> &function);
