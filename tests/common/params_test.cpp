/*
 * Tests the parameter-file reader. open_param_file loads a file into a param_file, whose pos and
 * line record the place reached. read_int, read_float, read_double, read_ints, read_literal and
 * read_int_run each match a scanf-style format at that place and move past it, or throw
 * param_error with the file, line, key, format and found text. The scan_ functions report a
 * scan_status instead of throwing. Each test writes its own input through load into a temp folder
 * for this process, and checks that a failed read leaves the place unchanged.
 */
#include "common/params.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace mtd;

namespace {

// Writes text to a fresh file in the test's temp folder and opens it.
void load(param_file& pf, const std::string& text, const std::string& name = "p.txt")
{
    // The folder name carries the process id, so concurrent test processes never share files;
    // repeated loads with the same name overwrite one file.
    const auto dir = std::filesystem::temp_directory_path() / ("mtd_params_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / name).string();
    // Binary mode writes the bytes as given, including NUL bytes and a byte-order mark.
    std::ofstream(path, std::ios::binary) << text;
    open_param_file(pf, path);
}

// Returns an empty string when the read succeeds, so callers can tell success apart from a
// message.
std::string error_of(param_file& pf, const char* key, const char* fmt)
{
    try {
        read_int(pf, key, fmt);
    } catch (const param_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(ParamReader, EntriesSpreadOverLinesWithBlanksAndTabs)
{
    param_file pf;
    load(pf, "  code=17 \n\t kst=\t-5\n\n\n   kst1=3  arate=1.5\n nk=2   nr=\t1\n");
    EXPECT_EQ(read_int(pf, "code", "  code=%ld "), 17);
    EXPECT_EQ(read_int(pf, "kst", "  kst=%ld "), -5);
    EXPECT_EQ(pf.line, 5);
    EXPECT_EQ(read_int(pf, "kst1", "  kst1=%ld "), 3);
    EXPECT_FLOAT_EQ(read_float(pf, "arate", "  arate=%f "), 1.5f);
    int32_t nknr[2];
    // One format reads both values of the line into nknr.
    read_ints(pf, "nk", " nk=%d nr=%d ", nknr, 2);
    EXPECT_EQ(nknr[0], 2);
    EXPECT_EQ(nknr[1], 1);
    EXPECT_TRUE(at_end(pf));
}

TEST(ParamReader, BareNumbersListsAndKeyOnlyFormats)
{
    param_file pf;
    load(pf, " 7 \n  decp= 1 2\n3 -4 \n  9");
    // The key only labels messages; " %d " matches a bare number with no key text in the file.
    EXPECT_EQ(read_int(pf, "nmk82", " %d "), 7);
    // A format with no conversion consumes just its literal text, and the following "%d " reads
    // cross the newline through their trailing blank.
    read_literal(pf, "decp", "  decp= ");
    int32_t v[4];
    for (int32_t& x : v)
        x = read_int(pf, "decp", "%d ");
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[3], -4);
    // With no trailing blank in " %d", at_end still holds because the file ends right after 9.
    EXPECT_EQ(read_int(pf, "kdp", " %d"), 9);
    EXPECT_TRUE(at_end(pf));
}

TEST(ParamReader, MismatchNamesFileLineKeyAndFoundText)
{
    param_file pf;
    load(pf, "  code=1 \n  kst=2 \n  kts1=3 \n", "tilmard.c");
    read_int(pf, "code", "  code=%ld ");
    read_int(pf, "kst", "  kst=%ld ");
    const std::string msg = error_of(pf, "kst1", "  kst1=%ld ");
    EXPECT_NE(msg.find("tilmard.c:3:"), std::string::npos) << msg;
    EXPECT_NE(msg.find("'kst1'"), std::string::npos) << msg;
    EXPECT_NE(msg.find("found \"kts1=3 \""), std::string::npos) << msg;
    // A failed read consumes nothing.
    EXPECT_EQ(pf.line, 3);
}

TEST(ParamReader, LettersWhereANumberBelongs)
{
    param_file pf;
    load(pf, "\n\n  nk=two ");
    const std::string msg = error_of(pf, "nk", " nk=%d ");
    EXPECT_NE(msg.find("p.txt:3:"), std::string::npos) << msg;
    EXPECT_NE(msg.find("found \"nk=two \""), std::string::npos) << msg;
}

TEST(ParamReader, NumbersBeyondThirtyTwoBitsAreRefused)
{
    // 2147483648 is one past INT32_MAX, and -2147483649 is one below INT32_MIN.
    for (const char* text : {" x=2147483648 ", " x=-2147483649 ", " x=99999999999999999999999 "}) {
        param_file pf;
        load(pf, text);
        const std::string msg = error_of(pf, "x", " x=%ld ");
        EXPECT_NE(msg.find("does not fit in 32 bits"), std::string::npos) << text << ": " << msg;
    }
    param_file pf;
    // The exact 32-bit limits still read.
    load(pf, " x=2147483647 y=-2147483648 ");
    EXPECT_EQ(read_int(pf, "x", " x=%d "), 2147483647);
    EXPECT_EQ(read_int(pf, "y", " y=%d "), INT32_MIN);
}

TEST(ParamReader, EndOfFileBeforeAnEntry)
{
    param_file pf;
    load(pf, "  code=1 \n\n   ");
    read_int(pf, "code", "  code=%ld ");
    EXPECT_TRUE(at_end(pf));
    // A required read past the end throws, while scan_ints below reports end_of_file and leaves v
    // as it was.
    const std::string msg = error_of(pf, "kst", "  kst=%ld ");
    EXPECT_NE(msg.find("ends before entry 'kst'"), std::string::npos) << msg;
    EXPECT_NE(msg.find("found end of file"), std::string::npos) << msg;
    int32_t v = 5;
    EXPECT_EQ(scan_ints(pf, " %d", &v, 1), scan_status::end_of_file);
    EXPECT_EQ(v, 5);
}

TEST(ParamReader, LineTextBehavesLikeAnEightyCharacterBuffer)
{
    param_file pf;
    load(pf, "  code=3 \n   My run title\n  kst=1 ");
    read_int(pf, "code", "  code=%ld ");
    // The code format's trailing blank already skipped the newline and the leading blanks, so the
    // text starts at "My" and keeps its newline.
    EXPECT_EQ(read_line_text(pf, 79), "My run title\n");
    EXPECT_EQ(read_int(pf, "kst", "  kst=%ld "), 1);

    param_file longer;
    const std::string title(85, 'T');
    load(longer, "  code=3 \n" + title + "\n  kst=1 ");
    read_int(longer, "code", "  code=%ld ");
    // Only 79 of the 85 characters are returned; the other 6 stay, which is why the next read
    // finds "TTTTTT".
    EXPECT_EQ(read_line_text(longer, 79), std::string(79, 'T'));
    const std::string msg = error_of(longer, "kst", "  kst=%ld ");
    EXPECT_NE(msg.find("found \"TTTTTT\""), std::string::npos) << msg;
}

TEST(ParamReader, MissingFileAndRangeRefusal)
{
    param_file pf;
    try {
        // A missing file throws a param_error whose message names the path.
        open_param_file(pf, "/nonexistent/folder/tilmard.c");
        FAIL() << "no error";
    } catch (const param_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/folder/tilmard.c"), std::string::npos);
    }
    // check_range uses only pf.name for its message, and its bounds are inclusive: 40 passes and
    // 41 fails.
    pf.name = "tilmard.c";
    EXPECT_NO_THROW(check_range(pf, "nk", 40, 1, 40));
    try {
        check_range(pf, "nk", 41, 1, 40);
        FAIL() << "no error";
    } catch (const param_error& e) {
        EXPECT_STREQ(e.what(), "tilmard.c: nk=41 is out of range (allowed: 1..40)");
    }
}

TEST(ParamReader, DoubleEntriesKeepFullPrecision)
{
    param_file pf;
    load(pf, " AN=2.0000000001 \nnnmod=3 \n AN=-1e-3  AN=x");
    const double an = read_double(pf, "AN", " AN=%lf ");
    EXPECT_EQ(an, 2.0000000001);   // a float would have lost the last digits
    EXPECT_EQ(read_int(pf, "nnmod", "nnmod=%d "), 3);
    double d = 7.0;
    // The second line holds two AN entries: the first reads and the second, "x", fails to match.
    EXPECT_EQ(scan_double(pf, " AN=%lf ", &d), scan_status::ok);
    EXPECT_EQ(d, -1e-3);
    EXPECT_EQ(scan_double(pf, " AN=%lf ", &d), scan_status::mismatch);
    EXPECT_EQ(d, -1e-3);   // unchanged on failure
    try {
        read_double(pf, "AN", " AN=%lf ");
        FAIL() << "no error";
    } catch (const param_error& e) {
        EXPECT_NE(std::string(e.what()).find("'AN'"), std::string::npos) << e.what();
    }
}

// Malformed entries: the exact message of each, and nothing consumed.
TEST(ParamReader, MalformedEntriesAreRefusedWithExactMessages)
{
    // Each row is one malformed input, the read that meets it and the exact message it must give.
    struct row {
        const char* name;
        std::string text;
        const char* key;
        const char* fmt;
        int reads_before;   // successful reads with fmt before the failing one
        const char* message;
    };
    const row rows[] = {
        {"fraction where an integer belongs", " ndkdd=2.5 \n errlim=3 ", "ndkdd", " ndkdd=%ld ", 0,
         "p.txt:1: entry 'ndkdd' holds \"2.5\", a fraction or exponent where an integer belongs (read format "
         "\" ndkdd=%ld \"), found \"ndkdd=2.5 \""},
        {"fraction and exponent", "\n ndkdd=2.5e5\n errlim=3 ", "ndkdd", " ndkdd=%ld ", 0,
         "p.txt:2: entry 'ndkdd' holds \"2.5e5\", a fraction or exponent where an integer belongs (read format "
         "\" ndkdd=%ld \"), found \"ndkdd=2.5e5\""},
        {"exponent with a sign", " x=3E-2 ", "x", " x=%d ", 0,
         "p.txt:1: entry 'x' holds \"3E-2\", a fraction or exponent where an integer belongs (read format "
         "\" x=%d \"), found \"x=3E-2 \""},
        {"first of two values", " nk=2.0 nr=1 ", "nk, nr", " nk=%d nr=%d ", 0,
         "p.txt:1: entry 'nk, nr' holds \"2.0\", a fraction or exponent where an integer belongs (read format "
         "\" nk=%d nr=%d \"), found \"nk=2.0 nr=1 \""},
        {"second of two values", " nk=2 nr=1e3", "nk, nr", " nk=%d nr=%d ", 0,
         "p.txt:1: entry 'nk, nr' holds \"1e3\", a fraction or exponent where an integer belongs (read format "
         "\" nk=%d nr=%d \"), found \"nk=2 nr=1e3\""},
        {"list value with a trailing blank", "1 2\n3.5 4", "decp", "%d ", 2,
         "p.txt:2: entry 'decp' holds \"3.5\", a fraction or exponent where an integer belongs (read format "
         "\"%d \"), found \"3.5 4\""},
        {"list value with a leading blank", " 4 5. 6", "kdp", " %d", 1,
         "p.txt:1: entry 'kdp' holds \"5.\", a fraction or exponent where an integer belongs (read format "
         "\" %d\"), found \"5. 6\""},
        {"double with two points", " AN=2.5.5 \nnnmod=3 ", "AN", " AN=%lf ", 0,
         "p.txt:1: entry 'AN' holds \"2.5.5\", which is not a number (read format \" AN=%lf \"), "
         "found \"AN=2.5.5 \""},
        {"double exponent without digits", " AN=1e nnmod=3 ", "AN", " AN=%lf ", 0,
         "p.txt:1: entry 'AN' holds \"1e\", which is not a number (read format \" AN=%lf \"), "
         "found \"AN=1e nnmod=3 \""},
        {"float with two points", "  arate=1.5.0 ", "arate", "  arate=%f ", 0,
         "p.txt:1: entry 'arate' holds \"1.5.0\", which is not a number (read format \"  arate=%f \"), "
         "found \"arate=1.5.0 \""},
        {"byte-order mark", "\xEF\xBB\xBF  code=5 \n", "code", "  code=%ld ", 0,
         "p.txt:1: the file starts with a UTF-8 byte-order mark (bytes EF BB BF) where entry 'code' belongs "
         "(read format \"  code=%ld \"), found \"\\xEF\\xBB\\xBF  code=5 \""},
        {"control and other bytes escaped", "  code=\x07\x7f\xe9\"\\ 5\n", "code", "  code=%ld ", 0,
         "p.txt:1: entry 'code' expected (read format \"  code=%ld \"), found "
         "\"code=\\x07\\x7F\\xE9\\\"\\\\ 5\""},
        {"NUL byte", std::string(" kst=\0 1", 8), "kst", " kst=%d ", 0,
         "p.txt:1: entry 'kst' expected (read format \" kst=%d \"), found \"kst=\\x00 1\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        param_file pf;
        load(pf, r.text);
        pf.name = "p.txt";   // the file's name as the messages show it
        for (int k = 0; k < r.reads_before; ++k)
            read_int(pf, r.key, r.fmt);
        // pos is taken after the successful reads, so the check covers the failing read alone.
        const size_t pos = pf.pos;
        std::string msg;
        try {
            // The read function is chosen from the format: %lf reads a double, %f a float, a
            // format with nr= two ints into a throwaway array, and anything else one int.
            if (std::strstr(r.fmt, "%lf"))
                read_double(pf, r.key, r.fmt);
            else if (std::strstr(r.fmt, "%f"))
                read_float(pf, r.key, r.fmt);
            else if (std::strstr(r.fmt, "nr="))
                read_ints(pf, r.key, r.fmt, std::array<int32_t, 2>{}.data(), 2);
            else
                read_int(pf, r.key, r.fmt);
        } catch (const param_error& e) {
            msg = e.what();
        }
        EXPECT_EQ(msg, r.message);
        EXPECT_EQ(pf.pos, pos);   // nothing consumed
    }
}

// A run of values read eight a scan gives what reading them one by one
// gives: the values, the place reached, and with a bad value anywhere in
// the run (inside a group of eight, in the tail, at the end of the file) its
// message and the values before it.
TEST(ParamReader, RunsOfValuesReadAsOneByOne)
{
    // A fraction, a letter, a value beyond 32 bits, an exponent, and an empty string that stands
    // for the file ending.
    const char* bad[] = {"2.5", "x", "99999999999", "7e1", ""};
    for (const char* fmt : {"%d ", " %d"})
        for (int at = 0; at < 9; ++at)
            for (const char* b : bad) {
                SCOPED_TRACE(std::string(fmt) + " bad value \"" + b + "\" at " + std::to_string(at));
                std::string text;
                for (int k = 0; k < 9; ++k)
                    text += (k == at ? std::string(b) : std::to_string(10 * k - 7)) + (k % 3 == 2 ? "\n" : " ");
                if (*b == '\0')
                    text = text.substr(0, text.find("  ") + 1); // the file ends there
                // Both files get the same text: one is read value by value and the other with a
                // single read_int_run.
                param_file one, run;
                load(one, text);
                load(run, text);
                int32_t want[9] = {}, got[9] = {};
                std::string want_msg, got_msg;
                try {
                    for (int k = 0; k < 9; ++k)
                        want[k] = read_int(one, "kpr", fmt);
                } catch (const param_error& e) {
                    want_msg = e.what();
                }
                try {
                    read_int_run(run, "kpr", fmt, got, 9);
                } catch (const param_error& e) {
                    got_msg = e.what();
                }
                // Every case has a bad value, so reading value by value must always fail.
                EXPECT_FALSE(want_msg.empty());
                EXPECT_EQ(got_msg, want_msg);
                // The run must stop at the same place and line count as reading value by value.
                EXPECT_EQ(run.pos, one.pos);
                EXPECT_EQ(run.line, one.line);
                // The values before the bad one must match.
                for (int k = 0; k < at; ++k)
                    EXPECT_EQ(got[k], want[k]) << k;
            }
    param_file pf;
    load(pf, "1 2 3 4 5 6 7 8 9 10");
    int32_t v[9] = {};
    // Nine of the ten values are read as a run, so the tenth must still be there for the single
    // read that follows.
    read_int_run(pf, "kpr", "%d ", v, 9);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[8], 9);
    EXPECT_EQ(read_int(pf, "kpr", "%d "), 10);
}

// What still reads: a literal of the format right after the number, a
// letter after it that does not make an exponent, exponents in decimals.
TEST(ParamReader, NumbersFollowedByWhatTheFormatExpects)
{
    param_file pf;
    // In "v=1.5" the point is a literal of " v=%d.%d ", so no fraction error. In "7ergs" the 'e'
    // is followed by 'r' and makes no exponent, so 7 reads and "ergs" stays for read_literal.
    // -2.5e+1 reads as -25, and 1e3 is accepted for a float.
    load(pf, " v=1.5 w=7ergs AN=-2.5e+1 arate=1e3\n");
    int32_t v[2] = {0, 0};
    read_ints(pf, "v", " v=%d.%d ", v, 2);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 5);
    EXPECT_EQ(read_int(pf, "w", " w=%d"), 7);
    read_literal(pf, "ergs", "ergs ");
    EXPECT_EQ(read_double(pf, "AN", " AN=%lf "), -25.0);
    EXPECT_FLOAT_EQ(read_float(pf, "arate", " arate=%f "), 1000.0f);
    EXPECT_TRUE(at_end(pf));
}

TEST(ParamReader, DirectoryInPlaceOfAFile)
{
    // A folder named like a parameter file must be refused with its own exact message.
    const auto dir = std::filesystem::temp_directory_path() / ("mtd_params_test_" + std::to_string(getpid())) /
                     "folder.c";
    std::filesystem::create_directories(dir);
    param_file pf;
    try {
        open_param_file(pf, dir.string());
        FAIL() << "no error";
    } catch (const param_error& e) {
        EXPECT_EQ(std::string(e.what()), dir.string() + ": is a directory, not a parameter file");
    }
}
