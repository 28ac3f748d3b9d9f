// The bexlo program run end to end on refused parameter files.
#include "bexlo_test_util.h"

#include <sys/wait.h>

using namespace bexlo_test;

namespace {

// status stays -1 when the child did not exit normally.
struct program_run {
    int status = -1;
    std::string err;
};

// Runs bexlo in dir; returns its exit status and stderr.
program_run run_bexlo(const std::filesystem::path& dir)
{
    // BEXLO_EXE is a string literal pasted in by concatenation. The folder and program paths are
    // single-quoted for the shell. stdout goes to console.txt and stderr to err.txt inside dir.
    const std::string cmd = "cd '" + dir.string() + "' && '" BEXLO_EXE "' > console.txt 2> err.txt";
    const int rc = std::system(cmd.c_str());
    program_run r;
    // WIFEXITED is false for a child ended by a signal; that case is reported as -1 rather than as
    // an exit code.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.err = read_text(dir / "err.txt");
    return r;
}

} // namespace

// Every refusal must exit with status 2, and its stderr must start with "bexlo: bexlod.c" and
// contain the case's message. It must also leave the console empty and create no bexlot.c, so the
// checks happen before the run prints anything.
TEST(BexloProgram, RefusedValuesNameKeyValueAndRange)
{
    struct refusal {
        const char* what;
        void (*edit)(file_entries&);
        const char* message;
    };
    // The edit members are captureless lambdas, which convert to the plain function pointer type.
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
         "bexlod.c: kpr: tap count 6 of information branch 2, check branch 3 is out of range (allowed: 0..5; "
         "branches numbered from 0)\n"},
        {"tap count -1", [](file_entries& f) { f.kpr[0][1][0] = -1; },
         "bexlod.c: kpr: tap count -1 of information branch 0, check branch 1 is out of range (allowed: 0..5; "
         "branches numbered from 0)\n"},
        {"delay 50000", [](file_entries& f) { f.kpr[0][0][2] = 50000; },
         "bexlod.c: kpr: delay 1 of the taps of information branch 0, check branch 0 is 50000, out of range "
         "(allowed: 0..49999; delays and branches numbered from 0)\n"},
        {"negative delay", [](file_entries& f) { f.kpr[1][0][1] = -3; },
         "bexlod.c: kpr: delay 0 of the taps of information branch 1, check branch 0 is -3, out of range "
         "(allowed: 0..49999; delays and branches numbered from 0)\n"},
        {"AN with two points", [](file_entries& f) { f.AN = "2.5.5"; },
         "bexlod.c:9: entry 'AN' holds \"2.5.5\", which is not a number (read format \" AN=%lf \"), found "
         "\"AN=2.5.5 \"\n"},
        {"ndkdd with a fraction", [](file_entries& f) { f.ndkdd = "1234.5"; },
         "bexlod.c:6: entry 'ndkdd' holds \"1234.5\", a fraction or exponent where an integer belongs (read "
         "format \" ndkdd=%ld \"), found \"ndkdd=1234.5 \"\n"},
        {"nr with an exponent", [](file_entries& f) { f.nr = "1e0"; },
         "bexlod.c:8: entry 'nk' holds \"1e0\", a fraction or exponent where an integer belongs (read format "
         "\" nk=%d nr=%d \"), found \"nk=2 nr=1e0 \"\n"},
        {"AN nan", [](file_entries& f) { f.AN = "nan"; },
         "AN=nan is out of range (allowed: -1000..1000 dB)"},
        {"AN large", [](file_entries& f) { f.AN = "1e4"; },
         "AN=10000 is out of range (allowed: -1000..1000 dB)"},
        {"key missing", [](file_entries& f) { f.nnmod = "x"; },
         "bexlod.c:10: entry 'nnmod' expected (read format \"nnmod=%d \"), found \"nnmod=x \""},
    };
    for (const refusal& c : cases) {
        // Every case reuses the name "refuse"; scratch deletes and recreates the folder, so each
        // case starts with an empty one.
        const auto dir = scratch("refuse");
        file_entries f;
        c.edit(f);
        write_text(dir / "bexlod.c", f.text());
        const program_run r = run_bexlo(dir);
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // A find result of 0 means the prefix starts the error text.
        EXPECT_EQ(r.err.find("bexlo: bexlod.c"), 0u) << c.what << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "bexlot.c")) << c.what;
        EXPECT_EQ(read_text(dir / "console.txt"), "") << c.what;
    }
}

// Files no entry can be read from: the whole message line.
TEST(BexloProgram, UnreadableFilesNamedForWhatTheyAre)
{
    const std::string valid = file_entries().text();
    std::string with_control_byte = valid;
    const size_t taps = with_control_byte.find("\n3 0 2 5 0 0\n") + 1;
    with_control_byte.replace(taps, 3, "3 0\x01");
    const struct {
        const char* what;
        std::string text;   // empty: bexlod.c is a directory
        const char* message;
    } cases[] = {
        {"directory", "", "bexlod.c: is a directory, not a parameter file\n"},
        {"byte-order mark", "\xEF\xBB\xBF" + valid,
         "bexlod.c:1: the file starts with a UTF-8 byte-order mark (bytes EF BB BF) where entry 'code' belongs "
         "(read format \"  code=%ld \"), found \"\\xEF\\xBB\\xBF  code=101 \"\n"},
        {"control byte in the tap table", with_control_byte,
         "bexlod.c:14: entry 'delay 1 of the taps of information branch 0, check branch 0 (numbered from 0)' "
         "expected (read format \"%d \"), found \"\\x01 2 5 0 0\"\n"},
    };
    for (const auto& c : cases) {
        const auto dir = scratch("unreadable");
        // An empty text selects the directory case: bexlod.c is created as a folder, not written.
        if (c.text.empty())
            std::filesystem::create_directory(dir / "bexlod.c");
        else
            write_text(dir / "bexlod.c", c.text);
        const program_run r = run_bexlo(dir);
        EXPECT_EQ(r.status, 2) << c.what;
        // Searching for "bexlod.c" skips the program's "bexlo: " prefix, so the rest of stderr is
        // compared whole.
        const size_t from = r.err.find("bexlod.c");   // after the program's prefix
        ASSERT_NE(from, std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.substr(from), c.message) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "bexlot.c")) << c.what;
    }
}

TEST(BexloProgram, RefusedFileLeavesAnOldTranscriptAlone)
{
    const auto dir = scratch("keep");
    write_text(dir / "bexlot.c", "earlier results\n");
    file_entries f;
    // A tap count of 9 is outside 0..5, so the run is refused. The earlier bexlot.c must survive
    // byte for byte.
    f.kpr[3][3][0] = 9;
    write_text(dir / "bexlod.c", f.text());
    EXPECT_EQ(run_bexlo(dir).status, 2);
    EXPECT_EQ(read_text(dir / "bexlot.c"), "earlier results\n");

    const auto none = scratch("missing");
    // With no bexlod.c in the folder, the run reports "cannot open", exits 2 and creates no
    // transcript.
    const program_run r = run_bexlo(none);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bexlod.c: cannot open"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(none / "bexlot.c"));
}

TEST(BexloProgram, CompleteRunEchoesChannelAndCloses)
{
    const auto dir = scratch("complete");
    file_entries f;
    // A small ndkdd, AN = 2 dB and a single scan pass make this a short complete run.
    f.ndkdd = "2000";
    f.AN = "2";
    f.nnmod = "0";
    write_text(dir / "bexlod.c", f.text());
    const program_run r = run_bexlo(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string con = read_text(dir / "console.txt");
    const std::string tr = read_text(dir / "bexlot.c");
    // rfind(x, 0) == 0 tests that the text starts with x.
    EXPECT_EQ(con.rfind("\n ==============  start   bexlo 22 ===========================", 0), 0u);
    EXPECT_EQ(tr.rfind("\n ============  start  bexlo 22 =========================", 0), 0u);
    // The echo ends and the channel model follows at once.
    EXPECT_NE(con.find("\n lim88=88-free par\n  N=250 AMPCH=0.000000 PV="), std::string::npos);
    // 0.037504 agrees with the AMPCH near 0.0375 expected at 2 dB in the channel tests.
    EXPECT_NE(tr.find("\n ====================== \n  new AMPCH=0.037504"), std::string::npos);
    // The scan pass feeds the simulation, then the run closes.
    EXPECT_NE(con.find("\n0,4,30,184,917,3785,13024,37506 -bounds(1-8)"), std::string::npos);
    EXPECT_NE(con.find(" \n  time is       "), std::string::npos);
    const std::string con_end = " \n 123 -==========-- ";
    const std::string tr_end = " \n 123 -======================--";
    // substr throws std::out_of_range if the output is shorter than the expected ending.
    EXPECT_EQ(con.substr(con.size() - con_end.size()), con_end);
    EXPECT_EQ(tr.substr(tr.size() - tr_end.size()), tr_end);
}
