// How many processors this process may run on.
#pragma once

// The processors in this process's affinity mask (sched_getaffinity), which
// a container or taskset may have narrowed below the machine's count; at
// least 1.
unsigned available_processors();
