#include "common/params.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mtd {

namespace {

// Rewrites every "%d" and "%ld" of fmt as "%lld" (so that values beyond 32
// bits are seen rather than wrapped) and appends "%n" to learn how much of
// the text the format consumed.
std::string widen_format(const char* fmt, int* conversions)
{
    std::string out;
    int n = 0;
    for (const char* p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'd') {
            out += "%lld";
            ++p;
            ++n;
        } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'd') {
            out += "%lld";
            p += 2;
            ++n;
        } else if (p[0] == '%' && p[1] == 'f') {
            out += "%f";
            ++p;
            ++n;
        } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'f') {
            out += "%lf";
            p += 2;
            ++n;
        } else {
            out += *p;
        }
    }
    out += "%n";
    *conversions = n;
    return out;
}

int count_lines(const std::string& text, size_t from, size_t to)
{
    return static_cast<int>(std::count(text.begin() + static_cast<long>(from),
                                       text.begin() + static_cast<long>(to), '\n'));
}

bool only_blanks_from(const std::string& text, size_t pos)
{
    for (size_t i = pos; i < text.size(); ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// Runs the widened format on the text at pf.pos.  The scan reads a memory
// stream over the text, so a long file is not measured again at every read.
int run_scan(const param_file& pf, const std::string& wide, long long* v, float* f, double* d, int nconv,
             int* used)
{
    FILE* in = pf.stream.get();
    *used = -1;
    if (!in || std::fseek(in, static_cast<long>(pf.pos), SEEK_SET) != 0)
        return -2;
    switch (nconv) {
    case 0:
        return std::fscanf(in, wide.c_str(), used);
    case 1:
        if (f)
            return std::fscanf(in, wide.c_str(), f, used);
        if (d)
            return std::fscanf(in, wide.c_str(), d, used);
        return std::fscanf(in, wide.c_str(), &v[0], used);
    case 2:
        return std::fscanf(in, wide.c_str(), &v[0], &v[1], used);
    case 3:
        return std::fscanf(in, wide.c_str(), &v[0], &v[1], &v[2], used);
    case 4:
        return std::fscanf(in, wide.c_str(), &v[0], &v[1], &v[2], &v[3], used);
    default:
        return -2;
    }
}

void advance(param_file& pf, int used)
{
    const size_t to = pf.pos + static_cast<size_t>(used);
    pf.line += count_lines(pf.text, pf.pos, to);
    pf.pos = to;
}

scan_status scan_common(param_file& pf, const char* fmt, long long* v, float* f, double* d, int expected)
{
    int nconv = 0;
    const std::string wide = widen_format(fmt, &nconv);
    if (nconv != expected)
        throw std::logic_error(std::string("read format with unexpected conversions: ") + fmt);
    if (only_blanks_from(pf.text, pf.pos)) {
        // A format of blanks only still matches at the end of a file.
        bool blanks = true;
        for (const char* p = fmt; *p; ++p)
            if (!std::isspace(static_cast<unsigned char>(*p)))
                blanks = false;
        if (!blanks)
            return scan_status::end_of_file;
        if (nconv == 0) {
            advance(pf, static_cast<int>(pf.text.size() - pf.pos));
            return scan_status::ok;
        }
    }
    int used = -1;
    const int got = run_scan(pf, wide, v, f, d, nconv, &used);
    if (got != nconv || used < 0)
        return got == EOF ? scan_status::end_of_file : scan_status::mismatch;
    for (int i = 0; i < nconv && !f && !d; ++i)
        if (v[i] < INT32_MIN || v[i] > INT32_MAX)
            return scan_status::too_large;
    advance(pf, used);
    return scan_status::ok;
}

} // namespace

void open_param_file(param_file& pf, const std::string& path)
{
    pf.name = path;
    pf.pos = 0;
    pf.line = 1;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw param_error(path + ": cannot open the parameter file: " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        throw param_error(path + ": cannot read the parameter file");
    pf.text = ss.str();
    // An embedded NUL would end every later scan early: treat it as garbage
    // that no format matches.
    std::replace(pf.text.begin(), pf.text.end(), '\0', '\x01');
    pf.stream.reset(pf.text.empty() ? nullptr : fmemopen(pf.text.data(), pf.text.size(), "r"));
}

void load_param_text(param_file& pf, const std::string& name, std::string text)
{
    pf.name = name;
    pf.pos = 0;
    pf.line = 1;
    pf.stream.reset();
    pf.text = std::move(text);
    std::replace(pf.text.begin(), pf.text.end(), '\0', '\x01');
    pf.stream.reset(pf.text.empty() ? nullptr : fmemopen(pf.text.data(), pf.text.size(), "r"));
}

scan_status scan_ints(param_file& pf, const char* fmt, int32_t* out, int count)
{
    long long v[4] = {0, 0, 0, 0};
    if (count < 0 || count > 4)
        throw std::logic_error("scan_ints: at most 4 values an entry");
    const scan_status st = scan_common(pf, fmt, v, nullptr, nullptr, count);
    if (st == scan_status::ok)
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<int32_t>(v[i]);
    return st;
}

scan_status scan_float(param_file& pf, const char* fmt, float* out)
{
    float f = 0.0f;
    const scan_status st = scan_common(pf, fmt, nullptr, &f, nullptr, 1);
    if (st == scan_status::ok)
        *out = f;
    return st;
}

scan_status scan_double(param_file& pf, const char* fmt, double* out)
{
    double d = 0.0;
    const scan_status st = scan_common(pf, fmt, nullptr, nullptr, &d, 1);
    if (st == scan_status::ok)
        *out = d;
    return st;
}

std::string read_error_text(const param_file& pf, const char* key, const char* fmt, scan_status st)
{
    size_t p = pf.pos;
    int line = pf.line;
    while (p < pf.text.size() && std::isspace(static_cast<unsigned char>(pf.text[p]))) {
        if (pf.text[p] == '\n')
            ++line;
        ++p;
    }
    std::string found;
    if (p >= pf.text.size()) {
        found = "end of file";
    } else {
        size_t e = p;
        while (e < pf.text.size() && pf.text[e] != '\n' && pf.text[e] != '\r' && e - p < 40)
            ++e;
        found = "\"" + pf.text.substr(p, e - p) + "\"";
    }
    std::string what;
    switch (st) {
    case scan_status::end_of_file:
        what = "the file ends before entry '" + std::string(key) + "'";
        break;
    case scan_status::too_large:
        what = "the value of entry '" + std::string(key) + "' does not fit in 32 bits";
        break;
    default:
        what = "entry '" + std::string(key) + "' expected";
        break;
    }
    return pf.name + ":" + std::to_string(line) + ": " + what + " (read format \"" + fmt +
           "\"), found " + found;
}

int32_t read_int(param_file& pf, const char* key, const char* fmt)
{
    int32_t v = 0;
    read_ints(pf, key, fmt, &v, 1);
    return v;
}

void read_ints(param_file& pf, const char* key, const char* fmt, int32_t* out, int count)
{
    const scan_status st = scan_ints(pf, fmt, out, count);
    if (st != scan_status::ok)
        throw param_error(read_error_text(pf, key, fmt, st));
}

float read_float(param_file& pf, const char* key, const char* fmt)
{
    float f = 0.0f;
    const scan_status st = scan_float(pf, fmt, &f);
    if (st != scan_status::ok)
        throw param_error(read_error_text(pf, key, fmt, st));
    return f;
}

double read_double(param_file& pf, const char* key, const char* fmt)
{
    double d = 0.0;
    const scan_status st = scan_double(pf, fmt, &d);
    if (st != scan_status::ok)
        throw param_error(read_error_text(pf, key, fmt, st));
    return d;
}

void read_literal(param_file& pf, const char* key, const char* fmt)
{
    read_ints(pf, key, fmt, nullptr, 0);
}

std::string read_line_text(param_file& pf, int max_chars)
{
    std::string s;
    while (pf.pos < pf.text.size() && static_cast<int>(s.size()) < max_chars) {
        const char c = pf.text[pf.pos++];
        s += c;
        if (c == '\n') {
            ++pf.line;
            break;
        }
    }
    return s;
}

bool at_end(const param_file& pf)
{
    return only_blanks_from(pf.text, pf.pos);
}

void refuse_value(const param_file& pf, const char* key, long long value, const char* range)
{
    throw param_error(pf.name + ": " + key + "=" + std::to_string(value) +
                      " is out of range (allowed: " + range + ")");
}

void check_range(const param_file& pf, const char* key, long long value, long long lo, long long hi)
{
    if (value < lo || value > hi)
        refuse_value(pf, key, value, (std::to_string(lo) + ".." + std::to_string(hi)).c_str());
}

} // namespace mtd
