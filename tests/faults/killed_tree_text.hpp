// What a run killed at a limit says it killed, as the platform's kill reaches: a Windows job
// holds every process the hook started; on Linux the kill ends the hook's process group, which a
// process can leave. Macros, so that the rows of the tables join them to their literals.
#pragma once

#ifdef _WIN32
#define KILLED_TREE_TEXT "the hook and the processes it started were killed"
#define KILLED_HOLDER_TEXT "killed"
#else
#define KILLED_TREE_TEXT "the hook's process group was killed"
#define KILLED_HOLDER_TEXT KILLED_TREE_TEXT
#endif
