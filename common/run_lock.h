// One run per folder: a run holds an advisory lock (flock) on its main
// parameter file for its whole life.  The lock goes with the process, so a
// crashed run leaves none behind.
#pragma once

namespace mtd {

struct run_lock {
    int fd = -1;
};

enum class lock_result { locked, busy, no_file };

// Takes the lock on `path` without waiting.  On `busy`, holder_pid is the
// other run's process id when /proc/locks tells it, else 0.
lock_result take_run_lock(run_lock& l, const char* path, long& holder_pid);

// Releases the lock (also done by the system at exit).
void release_run_lock(run_lock& l);

// Takes the lock for `program`, or writes the reason to stderr: another run
// in this folder (with its process id if known).  A missing file is left to
// the parameter reader, which names it.  Returns false when busy.
bool lock_folder(run_lock& l, const char* program, const char* path);

} // namespace mtd
