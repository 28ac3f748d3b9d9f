// The parameter file generator tools/tilmar_params.py: the committed example
// files are its output, and the real readers accept what it writes.
#include "echo_capture.h"

#include "tilmar/code.h"
#include "tilmar/params.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/wait.h>

using namespace tilmar;
using namespace tilmar_test;
namespace fs = std::filesystem;

namespace {

// Runs the generator on a description, writing its files into out and its standard error into
// out/stderr.out. It returns the script's exit status, or -1 when std::system reports that the
// shell did not exit normally, for example after a signal.
int generate(const fs::path& desc, const fs::path& out)
{
    // PROJECT_ROOT is a string literal, so it joins the neighbouring literals at compile time. The
    // first std::string operand then starts the run-time concatenation. Every path is put inside
    // single quotes for the shell.
    const std::string cmd = "python3 '" PROJECT_ROOT "/tools/tilmar_params.py' '" + desc.string() + "' '" +
                            out.string() + "' 2> '" + (out / "stderr.out").string() + "'";
    const int raw = std::system(cmd.c_str());
    // WIFEXITED and WEXITSTATUS take apart the POSIX wait status that std::system returns.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

} // namespace

TEST(Generator, WritesTheExampleFilesThatTheReadersAccept)
{
    const fs::path examples = fs::path(PROJECT_ROOT) / "examples" / "tilmar";
    const auto dir = test_folder();
    // When the generator fails, its captured standard error is printed, so a Python traceback
    // shows up in the test output.
    ASSERT_EQ(generate(examples / "rate_half.json", dir), 0) << read_file(dir / "stderr.out");
    // Both generated files must match the committed example files byte for byte.
    EXPECT_EQ(read_file(dir / "tilmard.c"), read_file(examples / "tilmard.c"));
    EXPECT_EQ(read_file(dir / "tilmarpd.c"), read_file(examples / "tilmarpd.c"));

    // The reading sequence is the one the params tests use: the main file, then the optimiser
    // file, then the adaptation of the tap counts, all echoing into the same capture.
    auto p = std::make_unique<tilmar_params>();
    auto c = std::make_unique<code_desc>();
    auto dp = std::make_unique<dp_state>();
    echo_capture e;
    mtd::param_file pf, pd;
    mtd::open_param_file(pf, (dir / "tilmard.c").string());
    mtd::open_param_file(pd, (dir / "tilmarpd.c").string());
    read_main_params(pf, e.out, *p, *c);
    EXPECT_EQ(read_dp_params(pd, e.out, *p, *c, *dp), "");
    adapt_tap_counts(e.out, *p, *c, *dp);
    // Reaching the end of both files shows that the generator writes no entries that the readers
    // leave unread.
    EXPECT_TRUE(mtd::at_end(pf));
    EXPECT_TRUE(mtd::at_end(pd));

    EXPECT_EQ(std::string(p->title), "binary rate 1/2 self-orthogonal code, taps 0 1 4 10 12 17, 8 iterations\n");
    EXPECT_EQ(p->nk, 1);
    EXPECT_EQ(p->nr, 1);
    EXPECT_EQ(p->itert, 8);
    EXPECT_EQ(p->ndkdd, 200000);
    EXPECT_EQ(p->nnppmin, 32);
    EXPECT_EQ(p->nnppend, 1);
    EXPECT_EQ(p->errlim, 1000000);
    EXPECT_EQ(c->d, 7);
    EXPECT_EQ(c->length, 18);
    // Plane 1 of a pair holds its tap count: 6 here, for the six taps named in the title. Planes
    // 2..7 hold the delays 0 1 4 10 12 17, and plane 8 stays 0.
    const int32_t taps[] = {6, 0, 1, 4, 10, 12, 17, 0};
    for (int pl = 1; pl <= 8; ++pl)
        EXPECT_EQ(c->kpr[pl][0][0], taps[pl - 1]) << pl;
    // The expected values are 18 at iteration 1 and 144 = 18 x 8 at iteration 8, and 144 is still
    // expected far beyond itert, at index 100.
    EXPECT_EQ(c->npdcr[1], 18);
    EXPECT_EQ(c->npdcr[8], 144);
    EXPECT_EQ(c->npdcr[100], 144);
    EXPECT_EQ(dp->kdp[0], 0);     // weight 1
    EXPECT_EQ(dp->kdp[200], 4);   // margins
    EXPECT_EQ(dp->kdp[204], 0);
    // With ndkdd 200000 this is 200000 / 5 = 40000, the same ndkdd / 5 rule the optimiser set-up
    // test checks.
    EXPECT_EQ(dp->kdp[98], 40000);
    EXPECT_EQ(dp->nzp[206], 1);
    EXPECT_EQ(dp->inm, 6);
}

// A delay list with a repeated delay (5, 5) must make the generator exit with status 2. Its
// message must name the pair (0, 0).
TEST(Generator, RefusesABadDescription)
{
    const auto dir = test_folder();
    write_file(dir / "bad.json", R"({"nk": 1, "nr": 1, "taps": [[0, 0, [0, 5, 5]]]})");
    EXPECT_EQ(generate(dir / "bad.json", dir), 2);
    EXPECT_NE(read_file(dir / "stderr.out").find("taps (0, 0): delays must be increasing"), std::string::npos);
    // A refused description leaves no main file behind.
    EXPECT_FALSE(fs::exists(dir / "tilmard.c"));
}
