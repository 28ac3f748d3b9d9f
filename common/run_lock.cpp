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
    while (pid == 0 && std::fgets(line, sizeof line, f)) {
        char kind[16], mode[16], access[16];
        long p;
        unsigned maj, min;
        unsigned long long inode;
        if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &p, &maj,
                        &min, &inode) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && inode == static_cast<unsigned long long>(ino) &&
            maj == major(dev) && min == minor(dev) && p != getpid())
            pid = p;
    }
    std::fclose(f);
    return pid;
}

} // namespace

lock_result take_run_lock(run_lock& l, const char* path, long& holder_pid)
{
    holder_pid = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return lock_result::no_file;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        struct stat st;
        if (err == EWOULDBLOCK && fstat(fd, &st) == 0)
            holder_pid = flock_holder(st.st_dev, st.st_ino);
        close(fd);
        return err == EWOULDBLOCK ? lock_result::busy : lock_result::no_file;
    }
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

bool lock_folder(run_lock& l, const char* program, const char* path)
{
    long pid = 0;
    if (take_run_lock(l, path, pid) != lock_result::busy)
        return true;
    char folder[PATH_MAX];
    if (!getcwd(folder, sizeof folder))
        std::strcpy(folder, ".");
    if (pid > 0)
        std::fprintf(stderr,
                     "%s: another %s run (process %ld) is working in the folder %s (it holds a lock "
                     "on %s); one run per folder\n",
                     program, program, pid, folder, path);
    else
        std::fprintf(stderr,
                     "%s: another %s run is working in the folder %s (it holds a lock on %s); one run "
                     "per folder\n",
                     program, program, folder, path);
    return false;
}

} // namespace mtd
