#pragma once

// What the program's main and the application's launch ask of the core once
// per process, before anything else of it runs.
namespace CoreProcess {

// The allocator's heaps; before any thread starts.
void setUpAllocator();

// The local databases and their tables (the transfer engine's and the
// older task engine's), made where missing; before the first sign-in.
void createStores();

} // namespace CoreProcess
