#pragma once
// Hands the heap's free pages back to the operating system. A phase that builds and
// drops large structures on several threads leaves free memory in each thread's heap
// arena; the process's resident size keeps it until it is given back. No effect where
// the C library offers no way to do it.

namespace plat {

void releaseFreeMemory();
// Keeps the heap to a few arenas however many threads allocate: the job's threads
// build and drop structures one after the other, and an arena per thread would keep
// each one's free pages. Call first thing, before other threads start.
void limitHeapArenas();

}  // namespace plat
