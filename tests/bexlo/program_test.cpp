// The bexlo program run end to end on refused parameter files.
#include "bexlo_test_util.h"

#include <sys/wait.h>

using namespace bexlo_test;

namespace {

struct program_run {
    int status = -1;
    std::string err;
};

// Runs bexlo in dir; returns its exit status and stderr.
program_run run_bexlo(const std::filesystem::path& dir)
{
    const std::string cmd = "cd '" + dir.string() + "' && '" BEXLO_EXE "' > console.txt 2> err.txt";
    const int rc = std::system(cmd.c_str());
    program_run r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.err = read_text(dir / "err.txt");
    return r;
}

} // namespace

TEST(BexloProgram, RefusedValuesNameKeyValueAndRange)
{
    struct refusal {
        const char* what;
        void (*edit)(file_entries&);
        const char* message;
    };
    const refusal cases[] = {
        {"nk 0", [](file_entries& f) { f.nk = "0"; }, "nk=0 is out of range (allowed: 1..4)"},
        {"nk 5", [](file_entries& f) { f.nk = "5"; }, "nk=5 is out of range (allowed: 1..4)"},
        {"nr 5", [](file_entries& f) { f.nr = "5"; }, "nr=5 is out of range (allowed: 1..4)"},
        {"nr 0", [](file_entries& f) { f.nr = "0"; }, "nr=0 is out of range (allowed: 1..4)"},
        {"iterat 20", [](file_entries& f) { f.iterat = "20"; },
         "iterat=20 is out of range (allowed: 0..19)"},
        {"iterat -1", [](file_entries& f) { f.iterat = "-1"; },
         "iterat=-1 is out of range (allowed: 0..19)"},
        {"ndkdd high", [](file_entries& f) { f.ndkdd = "14300001"; },
         "ndkdd=14300001 is out of range (allowed: 0..14300000)"},
        {"ndkdd -1", [](file_entries& f) { f.ndkdd = "-1"; },
         "ndkdd=-1 is out of range (allowed: 0..14300000)"},
        {"nnmod 20", [](file_entries& f) { f.nnmod = "20"; },
         "nnmod=20 is out of range (allowed: at most 19; negative: no scan)"},
        {"decp", [](file_entries& f) { f.decp[7] = -1; },
         "decp[7]=-1 is out of range (allowed: 0 or more)"},
        {"tap count 6", [](file_entries& f) { f.kpr[2][3][0] = 6; },
         "kpr[1][2][3]=6 is out of range (allowed: 0..5)"},
        {"tap count -1", [](file_entries& f) { f.kpr[0][1][0] = -1; },
         "kpr[1][0][1]=-1 is out of range (allowed: 0..5)"},
        {"delay 50000", [](file_entries& f) { f.kpr[0][0][2] = 50000; },
         "kpr[3][0][0]=50000 is out of range (allowed: 0..49999)"},
        {"negative delay", [](file_entries& f) { f.kpr[1][0][1] = -3; },
         "kpr[2][1][0]=-3 is out of range (allowed: 0..49999)"},
        {"AN nan", [](file_entries& f) { f.AN = "nan"; },
         "AN=nan is out of range (allowed: -1000..1000 dB)"},
        {"AN large", [](file_entries& f) { f.AN = "1e4"; },
         "AN=10000 is out of range (allowed: -1000..1000 dB)"},
        {"key missing", [](file_entries& f) { f.nnmod = "x"; },
         "bexlod.c:10: entry 'nnmod' expected (read format \"nnmod=%d \"), found \"nnmod=x \""},
    };
    for (const refusal& c : cases) {
        const auto dir = scratch("refuse");
        file_entries f;
        c.edit(f);
        write_text(dir / "bexlod.c", f.text());
        const program_run r = run_bexlo(dir);
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find("bexlo: bexlod.c"), 0u) << c.what << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "bexlot.c")) << c.what;
        EXPECT_EQ(read_text(dir / "console.txt"), "") << c.what;
    }
}

TEST(BexloProgram, RefusedFileLeavesAnOldTranscriptAlone)
{
    const auto dir = scratch("keep");
    write_text(dir / "bexlot.c", "earlier results\n");
    file_entries f;
    f.kpr[3][3][0] = 9;
    write_text(dir / "bexlod.c", f.text());
    EXPECT_EQ(run_bexlo(dir).status, 2);
    EXPECT_EQ(read_text(dir / "bexlot.c"), "earlier results\n");

    const auto none = scratch("missing");
    const program_run r = run_bexlo(none);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bexlod.c: cannot open"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(none / "bexlot.c"));
}

TEST(BexloProgram, CompleteRunEchoesChannelAndCloses)
{
    const auto dir = scratch("complete");
    file_entries f;
    f.ndkdd = "2000";
    f.AN = "2";
    f.nnmod = "0";
    write_text(dir / "bexlod.c", f.text());
    const program_run r = run_bexlo(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string con = read_text(dir / "console.txt");
    const std::string tr = read_text(dir / "bexlot.c");
    EXPECT_EQ(con.rfind("\n ==============  start   bexlo 22 ===========================", 0), 0u);
    EXPECT_EQ(tr.rfind("\n ============  start  bexlo 22 =========================", 0), 0u);
    // The echo ends and the channel model follows at once.
    EXPECT_NE(con.find("\n lim88=88-free par\n  N=250 AMPCH=0.000000 PV="), std::string::npos);
    EXPECT_NE(tr.find("\n ====================== \n  new AMPCH=0.037504"), std::string::npos);
    // The scan pass feeds the simulation, then the run closes.
    EXPECT_NE(con.find("\n0,4,30,184,917,3785,13024,37506 -bounds(1-8)"), std::string::npos);
    EXPECT_NE(con.find(" \n  time is       "), std::string::npos);
    const std::string con_end = " \n 123 -==========-- ";
    const std::string tr_end = " \n 123 -======================--";
    EXPECT_EQ(con.substr(con.size() - con_end.size()), con_end);
    EXPECT_EQ(tr.substr(tr.size() - tr_end.size()), tr_end);
}
