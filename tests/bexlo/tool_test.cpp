// The parameter-file generator tools/bexlo_params.py and the example file
// it made, read by the program's own reader.
#include "bexlo/params.h"
#include "bexlo_test_util.h"

#include <sys/wait.h>

using namespace bexlo;
using namespace bexlo_test;

namespace {

bool have_python()
{
    return std::system("python3 -c pass > /dev/null 2>&1") == 0;
}

int run_shell(const std::string& cmd)
{
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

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
    const std::string tool = "python3 '" PROJECT_DIR "/tools/bexlo_params.py' --out '" +
                             (dir / "bexlod.c").string() + "' ";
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
        EXPECT_NE(run_shell(tool + args + " 2> /dev/null"), 0) << args;
}
