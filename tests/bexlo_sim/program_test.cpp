// The whole program on the example parameter file, run in scratch folders.
#include <unistd.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct program_run {
    int status = -1;
    std::string con, tr;
};

// Runs bexlo on the example file in a fresh folder.
program_run run_example(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("bexlo_sim_tests_" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(PROJECT_DIR) / "examples" / "bexlo" / "bexlod.c", dir / "bexlod.c");
    const std::string cmd = "cd '" + dir.string() + "' && '" + BEXLO_EXE + "' > console.txt";
    program_run r;
    const int w = std::system(cmd.c_str());
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.con = read_file(dir / "console.txt");
    r.tr = read_file(dir / "bexlot.c");
    return r;
}

} // namespace

// The example runs to its end and exits 0; a second run prints the same
// texts apart from clock readings and speeds.  The closing report holds
// mc4[0..iterat + 6]: the counts of the noise pass, two zeros, the decision
// errors of the ten iterations, two zeros.
TEST(BexloExample, RunsToTheEndReproducibly)
{
    const program_run a = run_example("first");
    const program_run b = run_example("second");
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(simtest::mask_clocks(a.tr), simtest::mask_clocks(b.tr));
    EXPECT_EQ(simtest::mask_clocks(a.con), simtest::mask_clocks(b.con));

    const std::string tr_end = " \n 123 -======================--";
    const std::string con_end = " \n 123 -==========-- ";
    ASSERT_GE(a.tr.size(), tr_end.size());
    ASSERT_GE(a.con.size(), con_end.size());
    EXPECT_EQ(a.tr.substr(a.tr.size() - tr_end.size()), tr_end);
    EXPECT_EQ(a.con.substr(a.con.size() - con_end.size()), con_end);

    const std::vector<long> mc4 = simtest::ints_after(a.tr, " \n  mc4 -", 20);
    ASSERT_EQ(mc4.size(), 20u);
    EXPECT_EQ(mc4[0], 1000000);   // nk x ndkdd
    const std::string closing_label =
        "op/s  ***************************** \n  \n ******** ***************************** \n  ";
    const std::vector<long> closing = simtest::ints_after(a.tr, closing_label, 18);
    ASSERT_EQ(closing.size(), 17u);
    EXPECT_EQ(std::vector<long>(closing.begin(), closing.begin() + 3),
              std::vector<long>(mc4.begin(), mc4.begin() + 3));
    for (int k : {3, 4, 15, 16})
        EXPECT_EQ(closing[k], 0) << k;
    // The decoder lowers the error count iteration by iteration.
    EXPECT_LT(closing[14], closing[5]);
    EXPECT_LT(closing[5], mc4[1]);
}
