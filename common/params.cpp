#include "common/params.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mtd {

namespace {

using conversion = read_conversion;

// Rewrites every "%d" and "%ld" of fmt as "%lld" (so that values beyond 32
// bits are seen rather than wrapped), puts "%n" before and after every
// conversion (to learn where each number starts and ends) and appends "%n"
// to learn how much of the text the format consumed.
std::string widen_format(const char* fmt, int* conversions, conversion* conv, int max_conv)
{
    std::string out;
    int n = 0;
    auto add = [&](const char* directive, bool real, const char* after) {
        const bool dbl = std::strcmp(directive, "%lf") == 0;
        out += "%n";
        out += directive;
        out += "%n";
        if (n < max_conv) {
            conv[n].real = real;
            conv[n].wide_real = dbl;
            conv[n].next = (*after && !std::isspace(static_cast<unsigned char>(*after)) && *after != '%')
                               ? *after
                               : '\0';
        }
        ++n;
    };
    for (const char* p = fmt; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'd') {
            add("%lld", false, p + 2);
            ++p;
        } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'd') {
            add("%lld", false, p + 3);
            p += 2;
        } else if (p[0] == '%' && p[1] == 'f') {
            add("%f", true, p + 2);
            ++p;
        } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'f') {
            add("%lf", true, p + 3);
            p += 2;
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

constexpr int max_conversions = max_read_conversions;

// Bytes of the buffer of a parameter file's stream.
constexpr size_t stream_buffer_size = 128;

// What one run of a widened format saw; offsets count from pf.pos.
struct scan_result {
    int got = 0;                            // conversions stored, or EOF
    int used = -1;                          // characters the whole format consumed (-1: no full match)
    // where each conversion began (before its blanks), just after each
    // converted number (-1: not converted); one more place for the scan of
    // integers (run_scan)
    int start[max_conversions + 1] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    int end[max_conversions] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// Runs the widened format on the text at pf.pos.  The scan reads a memory
// stream over the text, so a long file is not measured again at every read.
scan_result run_scan(const param_file& pf, const std::string& wide, long long* v, float* f, double* d, int nconv)
{
    scan_result r;
    FILE* in = pf.stream.get();
    // (reading on from the end of the last whole match needs no seek)
    if (!in || (pf.stream_at != pf.pos && std::fseek(in, static_cast<long>(pf.pos), SEEK_SET) != 0)) {
        r.got = -2;
        return r;
    }
    pf.stream_at = SIZE_MAX; // until the format matches whole
    int* s = r.start;
    int* e = r.end;
    int* u = &r.used;
    const char* w = wide.c_str();
    switch (nconv) {
    case 0:
        r.got = std::fscanf(in, w, u);
        break;
    case 1:
        if (f)
            r.got = std::fscanf(in, w, &s[0], f, &e[0], u);
        else if (d)
            r.got = std::fscanf(in, w, &s[0], d, &e[0], u);
        else
            r.got = std::fscanf(in, w, &s[0], &v[0], &e[0], u);
        break;
    default:
        if (nconv > max_conversions || f || d) {
            r.got = -2;
            break;
        }
        // Integers: the places of all eight conversions are passed; the
        // format takes those of its nconv and its closing %n takes the next
        // place, start[nconv] (arguments beyond the format's are ignored).
        static_assert(max_conversions == 8);
        r.got = std::fscanf(in, w, &s[0], &v[0], &e[0], &s[1], &v[1], &e[1], &s[2], &v[2], &e[2], &s[3], &v[3],
                            &e[3], &s[4], &v[4], &e[4], &s[5], &v[5], &e[5], &s[6], &v[6], &e[6], &s[7], &v[7],
                            &e[7], &s[8]);
        r.used = s[nconv];
        s[nconv] = -1;
        break;
    }
    return r;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// True when the text at `at` would continue a number: a decimal point, a
// digit, or an exponent letter followed by a digit or a sign.
bool continues_number(const std::string& text, size_t at)
{
    if (at >= text.size())
        return false;
    const char c = text[at];
    if (c == '.' || is_digit(c))
        return true;
    if ((c == 'e' || c == 'E') && at + 1 < text.size()) {
        const char n = text[at + 1];
        return is_digit(n) || n == '+' || n == '-';
    }
    return false;
}

// Offset (from pf.pos) where the number of conversion k begins, past blanks.
size_t number_start(const param_file& pf, const scan_result& r, int k)
{
    size_t at = pf.pos + static_cast<size_t>(r.start[k]);
    while (at < pf.text.size() && std::isspace(static_cast<unsigned char>(pf.text[at])))
        ++at;
    return at;
}

// Index of the first converted number that runs on into characters that
// continue a number ("2.5" or "2e5" where an integer belongs, "2.5.5"),
// or whose exponent has no digits ("1e", "2.5e+": the scan takes the letters
// without making them part of the value); -1 when there is none.
int number_running_on(const param_file& pf, const scan_result& r, const conversion* conv, int nconv)
{
    for (int k = 0; k < nconv && k < max_conversions; ++k) {
        if (r.start[k] < 0 || r.end[k] < 0)
            break;
        const size_t from = number_start(pf, r, k);
        const size_t to = pf.pos + static_cast<size_t>(r.end[k]);
        if (conv[k].real && to > from && to <= pf.text.size()) {
            const char last = pf.text[to - 1];
            if (last == 'e' || last == 'E' || last == '+' || last == '-')
                return k;
        }
        if (to < pf.text.size() && pf.text[to] != conv[k].next && continues_number(pf.text, to))
            return k;
    }
    return -1;
}

void advance(param_file& pf, int used)
{
    const size_t to = pf.pos + static_cast<size_t>(used);
    pf.line += count_lines(pf.text, pf.pos, to);
    pf.pos = to;
}

bool blanks_only(const char* fmt)
{
    for (const char* p = fmt; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

std::string widened(const char* fmt, int expected, conversion* conv)
{
    int nconv = 0;
    std::string wide = widen_format(fmt, &nconv, conv, max_conversions);
    if (nconv != expected || nconv > max_conversions)
        throw std::logic_error(std::string("read format with unexpected conversions: ") + fmt);
    return wide;
}

// The widened form of fmt, from the file's last formats where it is one of
// them.
const widened_format& widened_for(param_file& pf, const char* fmt, int expected)
{
    for (const widened_format& w : pf.formats)
        if (w.conversions == expected && w.fmt == fmt)
            return w;
    widened_format& w = pf.formats[pf.next_format];
    pf.next_format = (pf.next_format + 1) % 2;
    w.conversions = -1;
    w.wide = widened(fmt, expected, w.conv);
    w.fmt = fmt;
    w.conversions = expected;
    return w;
}

scan_status scan_common(param_file& pf, const char* fmt, long long* v, float* f, double* d, int expected)
{
    const widened_format& format = widened_for(pf, fmt, expected);
    const std::string& wide = format.wide;
    const conversion* conv = format.conv;
    const int nconv = expected;
    if (only_blanks_from(pf.text, pf.pos)) {
        // A format of blanks only still matches at the end of a file.
        if (!blanks_only(fmt))
            return scan_status::end_of_file;
        if (nconv == 0) {
            advance(pf, static_cast<int>(pf.text.size() - pf.pos));
            return scan_status::ok;
        }
    }
    const scan_result r = run_scan(pf, wide, v, f, d, nconv);
    if (number_running_on(pf, r, conv, nconv) >= 0)
        return scan_status::malformed_number;
    if (r.got != nconv || r.used < 0)
        return r.got == EOF ? scan_status::end_of_file : scan_status::mismatch;
    for (int i = 0; i < nconv && !f && !d; ++i)
        if (v[i] < INT32_MIN || v[i] > INT32_MAX)
            return scan_status::too_large;
    advance(pf, r.used);
    pf.stream_at = pf.pos; // the scan ended at the format's last %n
    return scan_status::ok;
}

const char utf8_bom[] = "\xEF\xBB\xBF";

// The bytes text[from, to) as they may be shown in a message: printable
// ASCII as it is (a backslash and a double quote escaped), every other byte
// as \xNN.  Bytes that were NUL in the file show as \x00.
std::string shown(const param_file& pf, size_t from, size_t to)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = from; i < to && i < pf.text.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(pf.text[i]);
        if (b == 0x01 && std::binary_search(pf.nul_at.begin(), pf.nul_at.end(), i))
            b = 0;
        if (b == '\\' || b == '"') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b >= 0x20 && b < 0x7f) {
            out += static_cast<char>(b);
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

} // namespace

void open_param_file(param_file& pf, const std::string& path)
{
    pf.name = path;
    pf.pos = 0;
    pf.line = 1;
    pf.text.clear();
    pf.nul_at.clear();
    pf.stream.reset();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw param_error(path + ": is a directory, not a parameter file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw param_error(path + ": cannot open the parameter file: " + std::strerror(errno));
    std::ostringstream ss;
    errno = 0;
    ss << in.rdbuf();
    if (in.bad() || errno == EISDIR)
        throw param_error(path + ": cannot read the parameter file" +
                          (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    load_param_text(pf, path, ss.str());
}

void load_param_text(param_file& pf, const std::string& name, std::string text)
{
    pf.name = name;
    pf.pos = 0;
    pf.line = 1;
    pf.nul_at.clear();
    pf.stream.reset();
    pf.stream_at = SIZE_MAX;
    pf.text = std::move(text);
    // An embedded NUL would end every later scan early: treat it as garbage
    // that no format matches (messages still show it as \x00).
    for (size_t i = pf.text.find('\0'); i != std::string::npos; i = pf.text.find('\0', i + 1)) {
        pf.nul_at.push_back(i);
        pf.text[i] = '\x01';
    }
    pf.stream.reset(pf.text.empty() ? nullptr : fmemopen(pf.text.data(), pf.text.size(), "r"));
    if (pf.stream) {
        // A seek empties the buffer and the next read fills it again: with the
        // default buffer every entry would copy kilobytes of the text.
        if (!pf.stream_buf)
            pf.stream_buf.reset(new char[stream_buffer_size]);
        std::setvbuf(pf.stream.get(), pf.stream_buf.get(), _IOFBF, stream_buffer_size);
    }
}

scan_status scan_ints(param_file& pf, const char* fmt, int32_t* out, int count)
{
    long long v[max_conversions] = {};
    if (count < 0 || count > max_conversions)
        throw std::logic_error("scan_ints: at most 8 values an entry");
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
        found = "\"" + shown(pf, p, e) + "\"";
    }
    const std::string entry = "entry '" + std::string(key) + "'";
    std::string what;
    switch (st) {
    case scan_status::end_of_file:
        what = "the file ends before " + entry;
        break;
    case scan_status::too_large:
        what = "the value of " + entry + " does not fit in 32 bits";
        break;
    case scan_status::malformed_number: {
        // Run the read again to find the number that runs on.
        conversion conv[max_conversions];
        int nconv = 0;
        const std::string wide = widen_format(fmt, &nconv, conv, max_conversions);
        long long v[max_conversions] = {};
        float f = 0.0f;
        double d = 0.0;
        const bool real = nconv == 1 && conv[0].real;
        const bool is_float = real && !conv[0].wide_real;
        scan_result r;
        int k = -1;
        if (nconv <= max_conversions) {
            r = run_scan(pf, wide, real ? nullptr : v, is_float ? &f : nullptr, real && !is_float ? &d : nullptr,
                         nconv);
            k = number_running_on(pf, r, conv, nconv);
        }
        if (k < 0) {
            what = entry + " holds a malformed number";
            break;
        }
        const size_t from = number_start(pf, r, k);
        size_t to = pf.pos + static_cast<size_t>(r.end[k]);
        while (to < pf.text.size() && to - from < 40 &&
               (is_digit(pf.text[to]) || std::strchr(".eE+-", pf.text[to]) != nullptr))
            ++to;
        const std::string number = "\"" + shown(pf, from, to) + "\"";
        what = conv[k].real ? entry + " holds " + number + ", which is not a number"
                            : entry + " holds " + number + ", a fraction or exponent where an integer belongs";
        break;
    }
    default:
        if (p < 3 && pf.text.compare(0, 3, utf8_bom) == 0)
            what = "the file starts with a UTF-8 byte-order mark (bytes EF BB BF) where " + entry + " belongs";
        else
            what = entry + " expected";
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

int scan_int_groups(param_file& pf, const char* fmt, int32_t* out, int count)
{
    char group[8 * 32];
    const size_t len = std::strlen(fmt);
    if (len == 0 || len * max_conversions >= sizeof group)
        return 0;
    for (int k = 0; k < max_conversions; ++k)
        std::memcpy(group + k * len, fmt, len);
    group[len * max_conversions] = '\0';
    int n = 0;
    while (n + max_conversions <= count && scan_ints(pf, group, out + n, max_conversions) == scan_status::ok)
        n += max_conversions;
    return n;
}

void read_int_run(param_file& pf, const char* key, const char* fmt, int32_t* out, int count)
{
    for (int n = scan_int_groups(pf, fmt, out, count); n < count; ++n)
        out[n] = read_int(pf, key, fmt);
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
