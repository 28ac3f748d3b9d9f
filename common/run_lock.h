// One run per folder: a run holds an advisory lock (flock) on its working
// folder itself for its whole life.  A parameter file replaced by rename (an
// editor's save, sed -i, git checkout) leaves the folder's lock in place, and
// the lock goes with the process, so a crashed run leaves none behind.  Both
// programs lock the same way: a tilmar and a bexlo run do not share a folder
// either.
#pragma once

namespace mtd {

struct run_lock {
    int fd = -1;
};

enum class lock_result { locked, busy, cannot_open };

// Takes the lock on `path` (a folder or a file) without waiting.  On `busy`,
// holder_pid is the other process's id when /proc/locks tells it, else 0.
// On `cannot_open`, open_errno holds the reason.
lock_result take_run_lock(run_lock& l, const char* path, long& holder_pid, int& open_errno);

// Releases the lock (also done by the system at exit).
void release_run_lock(run_lock& l);

// Takes the lock on the working folder for `program`, or writes the reason
// to stderr and returns false when another run holds it (naming its program
// and process id when known).  A folder that cannot be locked at all (not
// readable, or a file system without flock) gets a warning on stderr and
// returns true: the run goes on unguarded, as it would without the lock.
bool lock_folder(run_lock& l, const char* program);

} // namespace mtd
