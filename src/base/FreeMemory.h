#pragma once
// Hands the heap's free pages back to the operating system. A phase that builds and
// drops large structures on several threads leaves free memory in each thread's heap
// arena; the process's resident size keeps it until it is given back. No effect where
// the C library offers no way to do it.

namespace plat {

void releaseFreeMemory();

}  // namespace plat
