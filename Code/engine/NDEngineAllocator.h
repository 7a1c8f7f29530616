#pragma once

#include <malloc.h>

// The allocator's heaps, set up once by the program's main before any thread
// starts. Without a limit every thread that touches blocks grows a heap of
// its own and keeps what its blocks left behind there (a large transfer held
// a third more memory). With two, the twenty-odd threads of a folder of small
// files wait for each other's allocations: its upload took 6% longer and
// cost 10% more processor time than with four.
namespace NDEngineAllocator {

inline constexpr int Arenas = 4;

inline void setUp()
{
    mallopt(M_ARENA_MAX, Arenas);
}

} // namespace NDEngineAllocator
