// Whole runs of tilmar on the example parameter files: two runs give the
// same bytes, the pause scripted through stdin, and interrupts.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Opened in binary so the bytes compared between runs arrive unchanged; a file that cannot be
// opened yields an empty string.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder with the example files, ndkdd and errlim replaced.
fs::path example_folder(const std::string& name, const std::string& ndkdd,
                        const std::string& errlim)
{
    // The process id in the name keeps concurrent test processes apart. Removing the folder first
    // clears what an earlier run with the same name left, so copy_file below never meets an
    // existing target.
    const fs::path dir = fs::temp_directory_path() /
                         ("tilmar_kernel_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string main = read_file(fs::path(EXAMPLE_DIR) / "tilmard.c");
    // Every "ndkdd=" or "errlim=" followed by digits takes the new value; a parameter file without
    // such text is written back unchanged.
    main = std::regex_replace(main, std::regex("ndkdd=[0-9]+"), "ndkdd=" + ndkdd);
    main = std::regex_replace(main, std::regex("errlim=[0-9]+"), "errlim=" + errlim);
    std::ofstream(dir / "tilmard.c", std::ios::binary) << main;
    fs::copy_file(fs::path(EXAMPLE_DIR) / "tilmarpd.c", dir / "tilmarpd.c");
    return dir;
}

// Starts tilmar in dir with stdin from the file keys (or /dev/null).
pid_t start(const fs::path& dir, const std::string& keys)
{
    // An empty keys string writes no file, so the child reads /dev/null and meets end of input at
    // once.
    if (!keys.empty())
        std::ofstream(dir / "keys", std::ios::binary) << keys;
    const pid_t pid = fork();
    if (pid == 0) {
        // Exit codes 126 and 127 mark a failed chdir or exec in the child, before tilmar has run.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        const int in = open(keys.empty() ? "/dev/null" : "keys", O_RDONLY);
        const int out = open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        execl(TILMAR_EXE, TILMAR_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int finish(pid_t pid)
{
    int raw = 0;
    waitpid(pid, &raw, 0);
    // A normal exit gives its status; a death by signal gives the negated signal number, so it can
    // never equal a positive expected status such as 130.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

std::string masked(const std::string& s)
{
    // The clock text and the second counts change from run to run. Masking them, e.g. "delta=-12 s
    // 4 s" becoming "delta=<s>", leaves only bytes that a deterministic run must repeat.
    static const std::regex clock("Current time: [^\\n]{19}");
    static const std::regex secs("(time is +|delta=)-?[0-9]+ s( +-?[0-9]+ s)?");
    return std::regex_replace(std::regex_replace(s, clock, "Current time: <clock>"), secs,
                              "$1<s>");
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Expected tail of every finished transcript, compared byte for byte against its last bytes.
const std::string written_tr = "\n \xe7\xe0\xef\xe8\xf1\xe0\xed\xee - written -  0     0 ";

TEST(WholeRun, SameBytesEveryRun)
{
    std::string tr[2], con[2];
    for (int n = 0; n < 2; ++n) {
        // Each pass has its own folder and removes it afterwards, so the second run cannot read
        // the first one's files.
        const fs::path dir = example_folder("same" + std::to_string(n), "20000", "300");
        ASSERT_EQ(finish(start(dir, "")), 0);
        tr[n] = masked(read_file(dir / "tilmart.c"));
        con[n] = masked(read_file(dir / "console.out"));
        fs::remove_all(dir);
    }
    EXPECT_EQ(tr[0], tr[1]);
    EXPECT_EQ(con[0], con[1]);
    EXPECT_GE(count_of(tr[0], "\n sum="), 1);
    EXPECT_EQ(tr[0].compare(tr[0].size() - written_tr.size(), written_tr.size(), written_tr), 0);
}

TEST(WholeRun, EndKeyAtTheFirstPoll)
{
    // The very large errlim keeps the error limit out of this run.
    const fs::path dir = example_folder("keys", "20000", "1000000");
    // Per the checks below, the stdin script "xe" must give one wait for a sign followed by the
    // end request.
    ASSERT_EQ(finish(start(dir, "xe")), 0);
    const std::string tr = read_file(dir / "tilmart.c");
    const std::string con = read_file(dir / "console.out");
    EXPECT_EQ(count_of(con, "\n wait for sign\n I go to end"), 1);
    EXPECT_EQ(count_of(tr, "\n I go to end"), 1);
    EXPECT_EQ(count_of(tr, "curr  nnpp="), 1); // the end request ends the pass loop
    EXPECT_EQ(count_of(tr, "\n sum="), 0);
    EXPECT_EQ(tr.compare(tr.size() - written_tr.size(), written_tr.size(), written_tr), 0);
    fs::remove_all(dir);
}

TEST(WholeRun, InterruptEndsTheRunCleanly)
{
    struct tcase {
        int sig, count, status;
    };
    // 130 and 143 are 128 plus SIGINT or SIGTERM, and finish reports them only for a normal exit.
    // A second SIGINT must leave the status unchanged.
    for (tcase c : {tcase{SIGINT, 1, 130}, tcase{SIGTERM, 1, 143}, tcase{SIGINT, 2, 130}}) {
        SCOPED_TRACE("signal " + std::to_string(c.sig) + " x" + std::to_string(c.count));
        // Very large ndkdd and errlim keep the run going until the signal arrives.
        const fs::path dir = example_folder("sig", "1000000000", "2000000000");
        const pid_t pid = start(dir, "");
        // the handlers are in place before the first file is created
        int early = 0;
        // Polls each millisecond until xferr.c appears or the child has already exited; WNOHANG
        // makes waitpid return 0 while the child still runs.
        while (!fs::exists(dir / "xferr.c") && waitpid(pid, &early, WNOHANG) == 0)
            usleep(1000);
        ASSERT_TRUE(fs::exists(dir / "xferr.c")) << "tilmar ended before its files";
        for (int n = 0; n < c.count; ++n)
            kill(pid, c.sig);
        EXPECT_EQ(finish(pid), c.status);
        if (c.count == 1) {
            const std::string tr = read_file(dir / "tilmart.c");
            EXPECT_EQ(count_of(tr, "\n I go to end"), 1);
            EXPECT_EQ(count_of(tr, "curr  nnpp="), 1);
            EXPECT_EQ(count_of(tr, "\n sum="), 0);
            EXPECT_EQ(tr.compare(tr.size() - written_tr.size(), written_tr.size(), written_tr), 0);
        }
        fs::remove_all(dir);
    }
}

} // namespace
