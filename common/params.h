// Parameter-line reader.
//
// A parameter file is a fixed sequence of entries, each read by its own
// scanf format (a blank matches any run of white space, other characters
// match literally, "%d"/"%ld" read a 32-bit signed integer, "%f" a float,
// "%lf" a double).
// The reader checks every entry: a mismatch, a number that does not fit in
// 32 bits, a number that runs on into a fraction or exponent (where an
// integer belongs) or into a second decimal point, or the end of the file
// raises param_error with a message naming the file, the line, the key
// expected and the text found (bytes outside printable ASCII as \xNN).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mtd {

struct param_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct file_closer {
    void operator()(FILE* f) const { if (f) std::fclose(f); }
};

// One numeric conversion of a read format, as the reader's widened format
// sees it.
struct read_conversion {
    bool real = false;      // "%f" or "%lf"
    bool wide_real = false; // "%lf" (a double)
    char next = '\0';       // literal character the format expects right after it ('\0': none)
};

constexpr int max_read_conversions = 8;

// A read format and the widened form the reader scans with.
struct widened_format {
    std::string fmt;
    std::string wide;
    int conversions = -1;   // -1: empty
    read_conversion conv[max_read_conversions];
};

struct param_file {
    std::string name;   // file name used in messages
    std::string text;   // whole file contents
    size_t pos = 0;     // read position in text
    int line = 1;       // line number at pos
    // The stream's buffer: small, as every read seeks to pos and so refills
    // it (declared before the stream, which is closed first).
    std::unique_ptr<char[]> stream_buf;
    std::unique_ptr<FILE, file_closer> stream;  // formatted reads run on this view of text
    mutable size_t stream_at = SIZE_MAX;  // the place in text the stream reads next, when known
    std::vector<size_t> nul_at;  // places of the file's NUL bytes (held in text as \x01), increasing
    // The last two formats read and their widened forms: a long list reads
    // one or two formats again and again.
    widened_format formats[2];
    int next_format = 0;         // the entry the next new format replaces
};

// Outcome of one formatted read.
// malformed_number: a number runs on into characters that continue a number
// ("2.5" or "2e5" where an integer belongs, "2.5.5" or "1e" for a decimal
// number); the entry is refused rather than read in part.
enum class scan_status { ok, mismatch, end_of_file, too_large, malformed_number };

// Loads the whole file; throws param_error naming the file when it cannot
// be opened or read, or is a directory.
void open_param_file(param_file& pf, const std::string& path);

// Loads `text` as the contents of a parameter file called `name` (for
// messages), exactly as open_param_file loads a file's contents.  For
// readers fed from memory (tests, fuzzing).
void load_param_text(param_file& pf, const std::string& name, std::string text);

// Low-level read of one entry: fmt holds `count` integer conversions
// ("%d" or "%ld"), or no conversion at all.  The values are stored in out[]
// only on success; on failure nothing is consumed.
scan_status scan_ints(param_file& pf, const char* fmt, int32_t* out, int count);
scan_status scan_float(param_file& pf, const char* fmt, float* out);
// "%lf": a double (as scanf reads it, so "nan" and "inf" are numbers too).
scan_status scan_double(param_file& pf, const char* fmt, double* out);

// Checked reads: throw param_error on any failure.  `key` is the name of
// the entry for the message.
int32_t read_int(param_file& pf, const char* key, const char* fmt);
void read_ints(param_file& pf, const char* key, const char* fmt, int32_t* out, int count);
// count values that each read with `fmt` (one conversion): the same values,
// file position and messages as count read_int calls, eight values a scan
// where all eight read cleanly.
void read_int_run(param_file& pf, const char* key, const char* fmt, int32_t* out, int count);
// The fast part of that: values read with `fmt` eight a scan while all eight
// read cleanly, at most count; returns how many (a multiple of eight, 0 for
// a format too long to repeat).  What follows is for the caller to read
// value by value.
int scan_int_groups(param_file& pf, const char* fmt, int32_t* out, int count);
float read_float(param_file& pf, const char* key, const char* fmt);
double read_double(param_file& pf, const char* key, const char* fmt);
void read_literal(param_file& pf, const char* key, const char* fmt);

// Takes the rest of the current line, at most max_chars characters, with its
// line end when that fits (the behaviour of fgets with a buffer of
// max_chars + 1).  Returns an empty string at the end of the file.
std::string read_line_text(param_file& pf, int max_chars);

// True when nothing but white space is left.
bool at_end(const param_file& pf);

// The message for a failed read of `key` by `fmt` at the current position.
std::string read_error_text(const param_file& pf, const char* key, const char* fmt, scan_status st);

// Throws param_error "FILE: KEY=VALUE is out of range RANGE" (range text such
// as "1..40").
[[noreturn]] void refuse_value(const param_file& pf, const char* key, long long value, const char* range);

// Range check helper: refuses value outside lo..hi.
void check_range(const param_file& pf, const char* key, long long value, long long lo, long long hi);

} // namespace mtd
