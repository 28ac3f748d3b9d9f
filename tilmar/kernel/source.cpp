// Information source and concatenation parity.
#include "tilmar/kernel/source.h"
#include "tilmar/kernel/words.h"

#include <algorithm>

namespace tilmar {

namespace {

// Information mode 2 cycles through these 29 values.
constexpr int32_t info_pattern[29] = {7,  13, 0,  1,  40, 1,  1,  1,  20, 0,
                                      31, 41, 50, 70, 21, 10, 41, 50, 31, 1,
                                      20, 31, 1,  50, 61, 301, 20, 30, 30};

// The next symbol of information branch i from the word r (AND NQ - 1),
// the modes' state advanced; false for a mode that writes no symbol.
inline bool next_symbol(source_state& src, const run_plan& plan, int32_t r, int32_t& sym)
{
    const int32_t mask = plan.qmask;
    src.cycle += 1;
    if (src.cycle > plan.nq - 3)
        src.cycle = 1;
    switch (plan.infind) {
    case 0:
        sym = 0;
        return true;
    case 1:
        sym = 1;
        return true;
    case 2:
        src.pat_index += 1;
        if (src.pat_index > 29)
            src.pat_index = 1;
        sym = info_pattern[src.pat_index - 1] & mask;
        return true;
    case 3: {
        const uint32_t v = static_cast<uint32_t>(src.run_value) + static_cast<uint32_t>(r);
        sym = static_cast<int32_t>(v & static_cast<uint32_t>(mask));
        src.run_value = static_cast<int32_t>((2u * v) & static_cast<uint32_t>(mask));
        return true;
    }
    case 4:
        sym = src.cycle & mask;
        return true;
    default:
        return false; // the slot keeps its contents
    }
}

// The symbols of one step, information words from w.
template <class W>
void draw_information_with(source_state& src, window_state& win, const run_plan& plan, W& w)
{
    const int32_t t = win.t;
    const int32_t mask = plan.qmask;
    int32_t* row = win.info_sym[t];
    for (int i = 0; i < plan.nk; ++i) {
        const int32_t r = w.next() & mask;
        int32_t sym;
        if (next_symbol(src, plan, r, sym))
            row[i] = sym;
        if (i == plan.nk - 1 && plan.parity && win.md2_pos[t] == plan.md2l) {
            // the block's last symbol: sum of the block's other symbols
            row[i] = 0;
            int64_t last = static_cast<int64_t>(t) + plan.md2l - 1;
            if (last > window_rows - 1)
                last = window_rows - 1;
            uint32_t sum = 0;
            for (int64_t rr = t; rr <= last; ++rr)
                for (int b = 0; b < plan.nk; ++b)
                    sum += static_cast<uint32_t>(win.info_sym[rr][b]);
            row[i] = static_cast<int32_t>(sum & static_cast<uint32_t>(mask));
        }
        src.info_total += row[i];
    }
}

// Information mode 3, NQ = 2^B at most: the symbols of words j = from ..
// k - 1 (from >= B), each the sum of 2^b times the word b before it, b < B,
// AND m, into o[j]; returns their sum.
template <int B>
int64_t mode3_symbols(const int32_t* a, int64_t from, int64_t k, uint32_t m, uint8_t* o)
{
    int64_t sum = 0;
    for (int64_t j = from; j < k; ++j) {
        uint32_t v = 0;
        for (int b = 0; b < B; ++b)
            v += static_cast<uint32_t>(a[j - b]) << b;
        o[j] = static_cast<uint8_t>(v & m);
        sum += v & m;
    }
    return sum;
}

} // namespace

void source_start(source_state& src)
{
    src.md2_count = 0;
    src.pat_index = 0;
    src.run_value = 0;
}

void draw_information(source_state& src, window_state& win, const run_plan& plan, mtd::shift_gen& info_gen)
{
    plain_words w{info_gen};
    draw_information_with(src, win, plan, w);
}

void draw_information_fast(source_state& src, window_state& win, const run_plan& plan)
{
    buffered_words w{src.info_draws};
    draw_information_with(src, win, plan, w);
}

void draw_information_steps(source_state& src, const run_plan& plan, int32_t steps, uint8_t* out)
{
    const int32_t mask = plan.qmask;
    const int64_t n = static_cast<int64_t>(steps) * plan.nk;
    if (n > 0 && plan.infind == 3) {
        // mode 3: with v = the running value + the word's r, the symbol is v
        // AND mask and the next running value 2v AND mask, so a symbol is
        // r(0) + 2 r(-1) + 4 r(-2) + ... AND mask over the words before it
        // (NQ = 2^b: b of them, the running value before them gone; the
        // first b of a block of words by the running value): the words read
        // a block at a time
        int bits = 0;
        while ((1 << bits) <= mask)
            ++bits;
        mtd::gen_draws& d = src.info_draws;
        const uint32_t m = static_cast<uint32_t>(mask);
        uint32_t run = static_cast<uint32_t>(src.run_value);
        int64_t total = 0;
        for (int64_t x = 0; x < n;) {
            if (d.pos == d.fill)
                mtd::draws_refill(d);
            const int64_t k = std::min<int64_t>(n - x, d.fill - d.pos);
            const int32_t* a = d.a + d.pos;
            uint8_t* o = out + x;
            const int64_t head = std::min<int64_t>(k, bits);
            for (int64_t j = 0; j < head; ++j) {
                const uint32_t v = run + (static_cast<uint32_t>(a[j]) & m);
                o[j] = static_cast<uint8_t>(v & m);
                total += v & m;
                run = (2u * v) & m;
            }
            switch (bits) {
            case 1: total += mode3_symbols<1>(a, head, k, m, o); break;
            case 2: total += mode3_symbols<2>(a, head, k, m, o); break;
            case 3: total += mode3_symbols<3>(a, head, k, m, o); break;
            case 4: total += mode3_symbols<4>(a, head, k, m, o); break;
            default: total += mode3_symbols<8>(a, head, k, m, o); break; // (the terms beyond b vanish)
            }
            if (k > head) {
                // the running value after the block's last word
                uint32_t v = 0;
                for (int b = 0; b < bits; ++b)
                    v += static_cast<uint32_t>(a[k - 1 - b]) << b;
                run = (2u * v) & m;
            }
            d.pos += static_cast<int>(k);
            x += k;
        }
        src.run_value = static_cast<int32_t>(run);
        src.info_total += total;
        // the cycle counter advances once a symbol in every mode (from 1 to
        // NQ - 3, then back to 1; always 1 below NQ = 4)
        const int32_t top = plan.nq - 3;
        int64_t c = src.cycle, left = n;
        if (top < 1 || c < 1 || c > top) {
            c = c + 1 > top ? 1 : c + 1;
            left -= 1;
        }
        if (top >= 1)
            c = (c - 1 + left) % top + 1;
        src.cycle = static_cast<int32_t>(c);
        return;
    }
    buffered_words w{src.info_draws};
    for (int64_t x = 0; x < n; ++x) {
        int32_t sym = 0;
        next_symbol(src, plan, w.next() & mask, sym);
        out[x] = static_cast<uint8_t>(sym);
        src.info_total += sym;
    }
}

} // namespace tilmar
