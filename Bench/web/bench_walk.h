#pragma once

// The counting walk of an upload selection against `du -sb` on the same
// tree in the same run. Prints its table and goal line; 0 when it ran.
int benchCountingWalk(int folders, int filesPerFolder);
