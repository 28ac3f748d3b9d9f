// Shared fixtures of the simulation tests: parameters, channel tables of the
// 16-level model, and a run of simulate() into temporary files.
#pragma once

#include "bexlo/simulate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace simtest {

// Cumulative cell tables (millionths) and error probability of the 16-level
// quantiser at AN = 0, 2 and 4 dB.
inline bexlo::channel_out channel_at(int an)
{
    static const int32_t b0[16] = {50,     203,    731,    2338,   6663,   16946,  38548,  78647,
                                   144420, 239748, 361835, 500000, 638164, 760251, 855579, 1000000};
    static const int32_t b2[16] = {0,     4,      30,     184,    917,    3785,   13023,  37504,
                                   90887, 186677, 328122, 500000, 671877, 813322, 909112, 1000000};
    static const int32_t b4[16] = {0,     0,      0,      3,      43,     386,    2541,   12499,
                                   46374, 131205, 287618, 500000, 712381, 868794, 953625, 1000000};
    const int32_t* b = an == 0 ? b0 : an == 2 ? b2 : b4;
    bexlo::channel_out ch;
    for (int k = 1; k <= 16; ++k)
        ch.bounds[k] = b[k - 1];
    ch.MPCH = b[7];
    return ch;
}

// Sets the taps of the pair (i, r).
inline void set_taps(bexlo::bexlo_params& p, int i, int r, std::vector<int32_t> delays)
{
    p.kpr[1][i][r] = static_cast<int32_t>(delays.size());
    for (size_t j = 0; j < delays.size(); ++j)
        p.kpr[2 + j][i][r] = delays[j];
}

// One information branch, one check branch with taps 0, 3, 7; 1000 rows; no
// decoder iterations; information mode 0.
inline bexlo::bexlo_params small_params()
{
    bexlo::bexlo_params p;
    p.kst = 1;
    p.kst1 = 1;
    p.nk = 1;
    p.nr = 1;
    p.ndkdd = 1000;
    p.iterat = 0;
    p.infind = 0;
    set_taps(p, 0, 0, {0, 3, 7});
    return p;
}

struct sim_run {
    int status = -1;
    std::string con;   // console text
    std::string tr;    // transcript text
};

inline std::string read_all(FILE* f)
{
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

inline sim_run run_sim(const bexlo::bexlo_params& p, const bexlo::channel_out& ch)
{
    mtd::out_pair out;
    out.con = std::tmpfile();
    out.tr = std::tmpfile();
    mtd::gen_pair gens;
    mtd::run_clock clk;
    mtd::start_clock(clk);
    sim_run r;
    r.status = bexlo::simulate(p, ch, gens, out, clk);
    r.con = read_all(out.con);
    r.tr = read_all(out.tr);
    return r;
}

// The `count` integers that follow the first occurrence of `label` in text
// (empty when the label is missing).
inline std::vector<long> ints_after(const std::string& text, const std::string& label, int count)
{
    std::vector<long> v;
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return v;
    const char* q = text.c_str() + at + label.size();
    for (int k = 0; k < count; ++k) {
        char* end = nullptr;
        const long x = std::strtol(q, &end, 10);
        if (end == q)
            break;
        v.push_back(x);
        q = end;
    }
    return v;
}

// Every run of digits, and the speed marker "inf" of a 0 ms interval,
// replaced by '#', so only the texts remain.
inline std::string mask_digits(const std::string& text)
{
    std::string s = text;
    for (size_t at; (at = s.find("speed= inf ")) != std::string::npos;)
        s.replace(at + 7, 3, "0");
    std::string m;
    for (size_t k = 0; k < s.size(); ++k) {
        if (std::isdigit(static_cast<unsigned char>(s[k]))) {
            m += '#';
            while (k + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[k + 1])))
                ++k;
        } else {
            m += s[k];
        }
    }
    return m;
}

// The clock readings and speeds replaced by '#' (lines that carry a time or a speed).
inline std::string mask_clocks(const std::string& s)
{
    static const char* marks[] = {"time", "coding", "gen start", "gen end", "before inf", "speed="};
    std::string out;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t nl = s.find('\n', pos);
        if (nl == std::string::npos)
            nl = s.size();
        std::string line = s.substr(pos, nl - pos);
        for (const char* m : marks)
            if (line.find(m) != std::string::npos) {
                line = mask_digits(line);
                break;
            }
        out += line;
        if (nl < s.size())
            out += '\n';
        pos = nl + 1;
    }
    return out;
}

} // namespace simtest
