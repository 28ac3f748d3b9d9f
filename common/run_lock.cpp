/*
 * Guards a working folder with a non-blocking exclusive flock held on an open descriptor of the
 * folder itself. take_run_lock opens and locks the path and, when the lock is busy, looks up the
 * holder in /proc/locks; release_run_lock closes the descriptor. lock_folder locks the current
 * directory and reports each outcome on stderr, naming the holder's program from /proc/PID/comm
 * when it is known.
 */
#include "common/run_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace mtd {

namespace {

// The process holding a FLOCK on the file (device, inode), from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF".
long flock_holder(dev_t dev, ino_t ino)
{
    FILE* f = std::fopen("/proc/locks", "r");
    if (!f)
        return 0;
    char line[256];
    long pid = 0;
    // Stops at the first matching FLOCK line; a line longer than the buffer is read in pieces, and
    // a piece that does not parse as an entry is skipped.
    while (pid == 0 && std::fgets(line, sizeof line, f)) {
        char kind[16], mode[16], access[16];
        long p;
        unsigned maj, min;
        unsigned long long inode;
        // Device numbers appear in hex as major:minor and the inode in decimal; entries of this
        // process are passed over so it never names itself as the holder.
        if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &p, &maj,
                        &min, &inode) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && inode == static_cast<unsigned long long>(ino) &&
            maj == major(dev) && min == minor(dev) && p != getpid())
            pid = p;
    }
    std::fclose(f);
    return pid;
}

// The program name of process pid (/proc/PID/comm), or "" when unknown.
void program_of(long pid, char* name, size_t size)
{
    name[0] = '\0';
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return;
    // The name ends in a newline, which is cut here; a failed read leaves the name empty.
    if (std::fgets(name, static_cast<int>(size), f))
        name[std::strcspn(name, "\n")] = '\0';
    else
        name[0] = '\0';
    std::fclose(f);
}

} // namespace

lock_result take_run_lock(run_lock& l, const char* path, long& holder_pid, int& open_errno)
{
    holder_pid = 0;
    open_errno = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        open_errno = errno;
        return lock_result::cannot_open;
    }
    // Without LOCK_NB the call would wait for the other run to end; EWOULDBLOCK means another open
    // descriptor holds the lock, and any other error is treated like a failed open.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        struct stat st;
        if (err == EWOULDBLOCK && fstat(fd, &st) == 0)
            holder_pid = flock_holder(st.st_dev, st.st_ino);
        close(fd);
        if (err == EWOULDBLOCK)
            return lock_result::busy;
        open_errno = err;
        return lock_result::cannot_open;
    }
    // The old lock goes only once the new one is held, so a busy or failed take leaves l as it
    // was.
    release_run_lock(l);
    l.fd = fd;
    return lock_result::locked;
}

void release_run_lock(run_lock& l)
{
    if (l.fd >= 0)
        close(l.fd);
    l.fd = -1;
}

bool lock_folder(run_lock& l, const char* program)
{
    long pid = 0;
    int err = 0;
    const lock_result r = take_run_lock(l, ".", pid, err);
    if (r == lock_result::locked)
        return true;
    char folder[PATH_MAX];
    // The folder name serves only the messages; when getcwd fails they show ".".
    if (!getcwd(folder, sizeof folder))
        std::strcpy(folder, ".");
    if (r == lock_result::cannot_open) {
        // A folder that cannot be opened for reading, or a file system
        // without flock (NFS for a folder): the run goes on, unguarded.
        std::fprintf(stderr, "%s: cannot lock the folder %s (%s); this run goes on without the "
                             "one-run-per-folder guard\n",
                     program, folder, std::strerror(err));
        return true;
    }
    char holder[32];
    if (pid > 0)
        program_of(pid, holder, sizeof holder);
    if (pid > 0 && (std::strcmp(holder, "tilmar") == 0 || std::strcmp(holder, "bexlo") == 0))
        std::fprintf(stderr,
                     "%s: %s %s run (process %ld) is working in the folder %s (it holds a lock on the "
                     "folder); one run per folder\n",
                     program, std::strcmp(holder, program) == 0 ? "another" : "a", holder, pid, folder);
    else if (pid > 0)
        std::fprintf(stderr,
                     "%s: another process (%s, process %ld) holds a lock on the folder %s; one run per "
                     "folder\n",
                     program, holder[0] ? holder : "unknown program", pid, folder);
    else
        std::fprintf(stderr,
                     "%s: another run is working in the folder %s (it holds a lock on the folder); one "
                     "run per folder\n",
                     program, folder);
    return false;
}

} // namespace mtd
