#pragma once
// The process's working set in bytes: its resident set size as /proc/self/statm reports
// it. 0 when the query fails (the tick then keeps the peak it had). Any thread.
double MemoriaEmUso();
