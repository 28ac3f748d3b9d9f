// The command line of both programs: --help and --version answer without
// touching the folder; any other argument is refused with status 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The result of one program run: its exit status, its captured standard output and error, and what
// it left behind.
struct outcome {
    int status = -1;
    std::string out, err;
    // Only entries in the run folder are counted; the captures sit in a sibling folder, so they
    // never add to this count.
    size_t files = 0;   // entries left in the folder besides the captures
};

// Reads a whole file as bytes; a file that cannot be opened gives an empty string, because the
// stream just fails.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// stdout_to: where standard output goes instead of a capture file.
outcome run(const char* exe, const std::string& args, const std::string& stdout_to = "")
{
    // The folder name holds the process id and the executable's name, so the two programs and
    // parallel test processes never share a folder; it is removed first so leftovers from an
    // earlier run are not counted.
    const fs::path dir = fs::temp_directory_path() /
                         ("mtd_cli_" + std::to_string(getpid()) + "_" + fs::path(exe).filename().string());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The capture folder is dir plus ".cap", beside dir rather than inside it, so the captured
    // output is not counted as files the program wrote.
    const fs::path cap = dir.string() + ".cap";
    fs::create_directories(cap);
    // When stdout_to is given, for example /dev/full, the out capture is never written and o.out
    // reads empty.
    const std::string out = stdout_to.empty() ? (cap / "out").string() : stdout_to;
    // The program runs inside dir with input from /dev/null, so it cannot wait for input; paths
    // are single-quoted, args are not, so "-h extra" reaches the program as two arguments.
    const std::string cmd = "cd '" + dir.string() + "' && '" + exe + "' " + args + " > '" + out + "' 2> '" +
                            (cap / "err").string() + "' < /dev/null";
    const int raw = std::system(cmd.c_str());
    outcome o;
    // Anything but a normal exit gives -1, a status no test expects.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = slurp(cap / "out");
    o.err = slurp(cap / "err");
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++o.files;
    fs::remove_all(dir);
    fs::remove_all(cap);
    return o;
}

struct program_case {
    const char* exe;
    const char* name;
    const char* reads;   // a parameter file the usage names
};

const program_case programs[] = {
    {TILMAR_EXE, "tilmar", "tilmard.c"},
    {BEXLO_EXE, "bexlo", "bexlod.c"},
};

} // namespace

TEST(CommandLine, HelpAndVersionAnswerWithoutTouchingTheFolder)
{
    for (const program_case& p : programs) {
        for (const char* flag : {"-h", "--help"}) {
            const outcome o = run(p.exe, flag);
            EXPECT_EQ(o.status, 0) << p.name << " " << flag;
            EXPECT_EQ(o.files, 0u) << p.name << " " << flag;
            EXPECT_EQ(o.err, "");
            EXPECT_NE(o.out.find(std::string("Usage: ") + p.name), std::string::npos) << o.out;
            EXPECT_NE(o.out.find(p.reads), std::string::npos) << o.out;
            EXPECT_NE(o.out.find("README.md"), std::string::npos) << o.out;
            // The usage text must list the exit statuses 0, 2 and 3, and the statuses 129, 130 and
            // 143 given after signals.
            for (const char* status : {"Exit status", "\n  0 ", "\n  2 ", "\n  3        an output could not be written",
                                       "129, 130, 143"})
                EXPECT_NE(o.out.find(status), std::string::npos) << p.name << ": " << status;
        }
        const outcome v = run(p.exe, "--version");
        EXPECT_EQ(v.status, 0) << p.name;
        EXPECT_EQ(v.files, 0u) << p.name;
        // rfind at position 0 only matches at the start, so the version text must begin with the
        // program name and a space.
        EXPECT_EQ(v.out.rfind(std::string(p.name) + " ", 0), 0u) << v.out;
        EXPECT_NE(v.out.find("flags: -std=c++20"), std::string::npos) << v.out;
    }
}

// A text that cannot be written is no answer: status 3 and the reason.
TEST(CommandLine, HelpAndVersionThatCannotBeWrittenFail)
{
    for (const program_case& p : programs)
        for (const char* flag : {"--help", "--version"}) {
            // Every write to /dev/full fails with ENOSPC, so the expected message ends in the C
            // library's text for that error.
            const outcome o = run(p.exe, flag, "/dev/full");
            EXPECT_EQ(o.status, 3) << p.name << " " << flag;
            EXPECT_EQ(o.err, std::string(p.name) + ": cannot write standard output: No space left on device\n")
                << p.name << " " << flag;
        }
}

TEST(CommandLine, AnyOtherArgumentIsRefused)
{
    for (const program_case& p : programs) {
        // These are a misspelt flag, a bare word, a valid flag followed by an extra word, and a
        // parameter file's name; each must be refused.
        for (const char* args : {"--hepl", "run", "-h extra", "tilmard.c"}) {
            const outcome o = run(p.exe, args);
            EXPECT_EQ(o.status, 2) << p.name << " " << args;
            EXPECT_EQ(o.files, 0u) << p.name << " " << args;
            EXPECT_EQ(o.out, "") << p.name << " " << args;
            EXPECT_NE(o.err.find("unknown argument"), std::string::npos) << o.err;
            EXPECT_NE(o.err.find(std::string("Usage: ") + p.name), std::string::npos) << o.err;
        }
    }
}
