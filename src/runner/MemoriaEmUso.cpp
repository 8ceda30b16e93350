/*
 * Takes the second number of /proc/self/statm, a count of resident pages, and multiplies it by the
 * page size to get bytes.
 */
#include "runner/MemoriaEmUso.h"

#include <unistd.h>

#include <cstdio>

double MemoriaEmUso() {
  std::FILE *f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0.0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0.0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}
