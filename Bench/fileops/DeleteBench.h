#pragma once

// 1,000 deletes through the main window's progress sheet next to the same
// one-item batch deletes sent back to back, and 1,000 restores through the
// sheet next to the same restores sent at once; prints the figures and the
// goal lines "delete" and "restore". Runs its own local service in process
// and leaves the configured server and the session as it found them.
void benchDeletes();
