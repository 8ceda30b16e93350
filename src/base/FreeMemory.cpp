/*
 * Wraps two glibc malloc controls; with another C library both functions do nothing.
 */
#include "base/FreeMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plat {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void limitHeapArenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace plat
