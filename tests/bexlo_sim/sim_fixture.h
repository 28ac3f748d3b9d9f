// Shared fixtures of the simulation tests: parameters, channel tables of the
// 16-level model, and a run of simulate() into temporary files.
#pragma once

#include "bexlo/decoder.h"
#include "bexlo/simulate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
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

// Random taps for every pair (i, r) of p's nk x nr branches, in that order:
// taps are drawn while more(j) says so (j: the taps drawn for the pair so
// far; more may draw from rng itself), each delay rng() % (max_delay + 1).
template <typename More>
inline void random_taps(bexlo::bexlo_params& p, std::mt19937& rng, int max_delay, More more)
{
    for (int i = 0; i < p.nk; ++i)
        for (int r = 0; r < p.nr; ++r) {
            std::vector<int32_t> d;
            for (int j = 0; more(j); ++j)
                d.push_back(static_cast<int32_t>(rng() % (max_delay + 1)));
            set_taps(p, i, r, d);
        }
}

// Planes just big enough for the noise pass's rows of p.
inline void make_planes(bexlo::sim_planes& s, const bexlo::bexlo_params& p)
{
    ASSERT_TRUE(bexlo::alloc_planes(s, bexlo::nbeg + p.ndkdd + bexlo::tail_rows, p.nk, p.nr));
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

// The planes of a symbol: the sent information, and a received symbol as
// its hard decision and soft metric.
inline void set_info(bexlo::sim_planes& s, int32_t T, int32_t i, int v)
{
    bexlo::column(s, s.info_sym, i)[T] = static_cast<uint8_t>(v);
}
inline void set_recv_info(bexlo::sim_planes& s, int32_t T, int32_t i, int bit, int metric)
{
    bexlo::column(s, s.recv_info, i)[T] = bexlo::received(bit, metric);
}
inline void set_recv_check(bexlo::sim_planes& s, int32_t T, int32_t r, int bit, int metric)
{
    bexlo::column(s, s.recv_check, r)[T] = bexlo::received(bit, metric);
}

// Planes with the same contents.
inline void copy_planes(bexlo::sim_planes& to, const bexlo::sim_planes& from)
{
    ASSERT_TRUE(bexlo::alloc_planes(to, from.rows, from.nk, from.nr));
    const size_t ni = static_cast<size_t>(from.rows) * from.nk;
    const size_t nc = static_cast<size_t>(from.rows) * from.nr;
    std::copy(from.info_sym, from.info_sym + ni, to.info_sym);
    std::copy(from.recv_info, from.recv_info + ni, to.recv_info);
    std::copy(from.recv_check, from.recv_check + nc, to.recv_check);
}

// Every form of the decoder against the reference on the planes s: the
// general form, and the pipelined form with every instruction set this
// processor runs (`plain` included: the general form again).  Expects the
// same counters and dump rows from each, and the pipelined form to take
// the planes exactly when `pipelined` says so.  The reference's planes and
// counters are left in w and cref.
inline void check_forms(const bexlo::bexlo_params& p, const bexlo::sim_planes& s, bool pipelined,
                        bexlo::ref_planes& w, bexlo::sim_counts& cref)
{
    bexlo::decoder_window wref;
    bexlo::decode_reference(p, s, cref, w, wref);
    auto compare = [&](const bexlo::sim_counts& c, const bexlo::decoder_window& win) {
        for (int k = 0; k < bexlo::counter_count; ++k) {
            ASSERT_EQ(c.mc4[k], cref.mc4[k]) << "mc4 " << k;
            ASSERT_EQ(c.ms4[k], cref.ms4[k]) << "ms4 " << k;
        }
        for (int x = 0; x < bexlo::dump_rows; ++x) {
            ASSERT_EQ(win.diff_reg[x], wref.diff_reg[x]) << "rc row " << x;
            ASSERT_EQ(win.recv_sym[x], wref.recv_sym[x]) << "infer row " << x;
            ASSERT_EQ(win.synd[x], wref.synd[x]) << "isaer row " << x;
        }
    };
    {
        SCOPED_TRACE("general");
        bexlo::sim_planes g;
        copy_planes(g, s);
        bexlo::sim_counts c;
        ASSERT_TRUE(bexlo::decode_general(p, g, c));
        compare(c, g.window);
    }
    for (mtd::isa isa : mtd::all_isas) {
        if (!mtd::isa_usable(isa))
            continue;
        SCOPED_TRACE(mtd::isa_name(isa));
        bexlo::sim_planes f;
        copy_planes(f, s);
        bexlo::sim_counts c;
        const bool took = bexlo::decode_pipelined(isa, p, f, c);
        EXPECT_EQ(took, pipelined && isa != mtd::isa::plain);
        if (!took) {
            for (int k = 0; k < bexlo::counter_count; ++k)
                ASSERT_EQ(c.mc4[k], 0);   // left as it was
            ASSERT_TRUE(bexlo::form_and_decode_isa(isa, p, f, c));
        }
        compare(c, f.window);
    }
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
