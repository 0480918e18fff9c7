// How many CPUs this process may run on.
#pragma once

// The CPUs of the process's affinity mask (so "taskset -c 0,1" gives 2); the online CPUs when the
// mask cannot be read. Always at least 1.
int GetUsableCpuCount() noexcept;
