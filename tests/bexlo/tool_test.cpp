// The parameter-file generator tools/bexlo_params.py and the example file
// it made, read by the program's own reader.
#include "bexlo/params.h"
#include "bexlo_test_util.h"

#include <sys/wait.h>

#include <iterator>
#include <map>
#include <sstream>

using namespace bexlo;
using namespace bexlo_test;

namespace {

bool have_python()
{
    // std::system returns 0 only when the shell ran python3 and it exited with status 0.
    return std::system("python3 -c pass > /dev/null 2>&1") == 0;
}

int run_shell(const std::string& cmd)
{
    const int rc = std::system(cmd.c_str());
    // Returns the exit code, or -1 if the command ended by a signal.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Opens and reads an existing file. The callers wrap it in ASSERT_NO_THROW, so any exception it
// throws fails the test.
void read_file(const std::filesystem::path& path, bexlo_params& p)
{
    mtd::param_file pf;
    mtd::open_param_file(pf, path.string());
    read_params(pf, p);
}

} // namespace

TEST(BexloParamTool, ExampleFileIsTheGeneratorsOutputAndIsAccepted)
{
    if (!have_python())
        GTEST_SKIP() << "python3 is not installed";
    const auto dir = scratch("tool_example");
    const std::string root = PROJECT_DIR;
    // The example script writes into the scratch folder. Its output must match the example checked
    // in under examples/bexlo byte for byte.
    ASSERT_EQ(run_shell("sh '" + root + "/examples/bexlo/make_bexlod.sh' '" +
                        (dir / "bexlod.c").string() + "'"),
              0);
    const std::string made = read_text(dir / "bexlod.c");
    EXPECT_EQ(made, read_text(root + "/examples/bexlo/bexlod.c"));

    bexlo_params p;
    ASSERT_NO_THROW(read_file(dir / "bexlod.c", p));
    EXPECT_EQ(p.nk, 1);
    EXPECT_EQ(p.nr, 1);
    EXPECT_EQ(p.AN, 2.5);
    EXPECT_EQ(p.iterat, 10);
    EXPECT_EQ(p.kpr[1][0][0], 5);
    // Decision delays rise with every iteration; thresholds fall to 0.
    for (int k = 1; k < p.iterat; ++k) {
        EXPECT_GT(p.decp[k + 1], p.decp[k]) << k;
        EXPECT_LE(p.nmst[k], p.nmst[k - 1]) << k;
    }
    EXPECT_EQ(p.nmst[p.iterat - 1], 0);
}

TEST(BexloParamTool, SeveralBranchesAndRefusedCodes)
{
    if (!have_python())
        GTEST_SKIP() << "python3 is not installed";
    const auto dir = scratch("tool_codes");
    // PROJECT_DIR is a string literal pasted in by concatenation. The trailing blank lets the
    // options be appended directly.
    const std::string tool = "python3 '" PROJECT_DIR "/tools/bexlo_params.py' --out '" +
                             (dir / "bexlod.c").string() + "' ";
    // Each --poly gives the information branch, the check branch and the delays. "--poly 1 0 0 5
    // 11" has three delays, so p.kpr[1][1][0] is 3 and the third delay 11 sits in plane 4.
    ASSERT_EQ(run_shell(tool + "--nk 2 --nr 1 --iterat 3 --an -1.5 --nnmod -1 "
                               "--poly 0 0 0 1 4 --poly 1 0 0 5 11"),
              0);
    bexlo_params p;
    ASSERT_NO_THROW(read_file(dir / "bexlod.c", p));
    EXPECT_EQ(p.nk, 2);
    EXPECT_EQ(p.AN, -1.5);
    EXPECT_EQ(p.nnmod, -1);
    EXPECT_EQ(p.kpr[1][1][0], 3);
    EXPECT_EQ(p.kpr[4][1][0], 11);
    EXPECT_EQ(p.decp[1], 11);

    const char* refused[] = {
        "--poly 0 0 0 1 2",                          // difference 1 twice
        "--nk 2 --poly 0 0 0 1 4 --poly 1 0 0 3 9",  // difference 3 in both branches
        "--poly 0 0 0 1 3 7 12 20",                  // six taps
        "--poly 0 0 0 50000",                        // delay too large
        "--poly 1 0 0 1",                            // pair outside nk
        "--iterat 20",
    };
    for (const char* args : refused)
        EXPECT_EQ(run_shell(tool + args + " > /dev/null 2> /dev/null"), 2) << args;
}

TEST(BexloParamTool, ReportsTheFileItWrote)
{
    if (!have_python())
        GTEST_SKIP() << "python3 is not installed";
    const auto dir = scratch("tool_wrote");
    const std::string tool = "python3 '" PROJECT_DIR "/tools/bexlo_params.py' ";
    const auto file = dir / "bexlod.c";
    ASSERT_EQ(run_shell(tool + "--out '" + file.string() + "' > '" + (dir / "stdout").string() + "'"), 0);
    // With --out, stdout holds only the line "wrote" followed by the path.
    EXPECT_EQ(read_text(dir / "stdout"), "wrote " + file.string() + "\n");

    // Written to standard output, the file is all that is printed.
    ASSERT_EQ(run_shell(tool + "> '" + (dir / "piped").string() + "'"), 0);
    EXPECT_EQ(read_text(dir / "piped"), read_text(file));

    // A refused code writes nothing and reports nothing on standard output.
    const auto refused = dir / "refused.c";
    EXPECT_EQ(run_shell(tool + "--poly 0 0 0 1 2 --out '" + refused.string() + "' > '" +
                        (dir / "stdout").string() + "' 2> '" + (dir / "stderr").string() + "'"),
              2);
    EXPECT_EQ(read_text(dir / "stdout"), "");
    // The message for a refused code must be the whole of stderr, and no output file may be left
    // behind.
    EXPECT_EQ(read_text(dir / "stderr"), "bexlo_params.py: the code is not self-orthogonal: on check branch 0 "
                                          "the delay difference -1 of branch 0 recurs in branch 0\n");
    EXPECT_FALSE(std::filesystem::exists(refused));
}

TEST(BexloParamTool, HelpShowsTheDefaultsInForce)
{
    if (!have_python())
        GTEST_SKIP() << "python3 is not installed";
    const auto dir = scratch("tool_help");
    const std::string tool = "python3 '" PROJECT_DIR "/tools/bexlo_params.py' ";
    ASSERT_EQ(run_shell(tool + "--help > '" + (dir / "help").string() + "'"), 0);
    // Each option's entry, its lines joined with single blanks.
    std::map<std::string, std::string> entry;
    {
        std::istringstream in(read_text(dir / "help"));
        std::string line, current;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string word, joined;
            while (words >> word)
                joined += (joined.empty() ? "" : " ") + word;
            // A line starting with two blanks and "--" opens an option's entry, keyed by its first
            // word. An empty or unindented line closes the entry. Other indented lines continue
            // it.
            if (line.rfind("  --", 0) == 0)
                current = joined.substr(0, joined.find(' '));
            else if (line.empty() || line[0] != ' ')
                current.clear();
            if (!current.empty())
                entry[current] += (entry[current].empty() ? "" : " ") + joined;
        }
    }
    // Option, its default as --help shows it, and the line of the file that
    // the tool writes without options (empty: not a single entry).
    const struct {
        const char* option;
        const char* shown;
        const char* line;
    } cases[] = {
        {"--out", "-", ""},
        {"--code", "1", "  code=1 "},
        {"--kst", "1234", "  kst=1234 "},
        {"--kst1", "4321", "  kst1=4321 "},
        {"--rti", "0", "  rti=0 "},
        {"--infind", "3", " infind=3 "},
        {"--ndkdd", "1000000", " ndkdd=1000000 "},
        {"--iterat", "10", "iterat=10 "},
        {"--nk", "1", " nk=1 nr=1 "},
        {"--nr", "1", " nk=1 nr=1 "},
        {"--an", "2.5", " AN=2.5 "},
        {"--nnmod", "2", "nnmod=2 "},
        {"--poly", "0 0 0 7 33 90 112", "5 0 7 33 90 112 "},
        {"--threshold", "8", "  nmst= 8 7 6 5 4 3 2 1 0 0 0 0 0 0 0 0 0 0 0 0 "},
        {"--own-weight", "2", "  nwwb= 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 "},
        {"--lim88", "0", " lim88=0 "},
        {"--kpr40", "0", "kpr40=0 "},
    };
    ASSERT_EQ(run_shell(tool + "--out '" + (dir / "bexlod.c").string() + "' > /dev/null"), 0);
    // The leading line end lets the first line of the file match the "\n…\n" pattern.
    const std::string file = "\n" + read_text(dir / "bexlod.c");
    for (const auto& c : cases) {
        const std::string shown = std::string("(default: ") + c.shown + ")";
        ASSERT_TRUE(entry.count(c.option)) << c.option;
        EXPECT_NE(entry[c.option].find(shown), std::string::npos) << entry[c.option];
        // An empty line field means the option is not a single entry in the file, so only its
        // default in --help is checked.
        if (*c.line) {
            EXPECT_NE(file.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.option;
        }
    }
    // Every option in --help must have a case here, and no case may name an option missing from
    // --help.
    EXPECT_EQ(entry.size(), std::size(cases)) << "an option without a case here";
}
