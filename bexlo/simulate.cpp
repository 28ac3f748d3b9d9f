/*
 * Runs one bexlo simulation as a fixed sequence of phases: start messages, generator seeding,
 * information generation, encoding, noise, decoding, then the speed and closing report. The phases
 * work on symbol planes that the caller passes in, or that simulate prepares itself once
 * check_sim_params accepts the parameters. At each call of stop_status, both outputs are flushed
 * and a failed write or a received stop signal becomes the exit status, so the later phases are
 * skipped. Phase times are read from the run clock in milliseconds and in whole seconds, and they
 * feed the coder and decoder speed texts.
 */
#include "bexlo/simulate.h"

#include "bexlo/coder.h"
#include "bexlo/decoder.h"
#include "bexlo/noise.h"
#include "bexlo/planes.h"
#include "bexlo/timing.h"
#include "common/signals.h"

#include <cstdio>

namespace bexlo {

namespace {

// Narrows the 64-bit elapsed milliseconds to int so it fits the %d formats of the phase messages.
int ms_reading(const mtd::run_clock& clk)
{
    return static_cast<int>(mtd::elapsed_ms(clk));
}

int s_reading(const mtd::run_clock& clk)
{
    return static_cast<int>(mtd::elapsed_s(clk));
}

} // namespace

// Flushing comes first, so a failure is detected on text just written. A write failure outranks a
// stop signal, so both at once give 3. Signal number 2 alone gives 130.
int stop_status(mtd::out_pair& out)
{
    mtd::out_flush(out);
    if (mtd::write_failed(out))
        return 3;
    if (const int sig = mtd::stop_signal())
        return 128 + sig;
    return 0;
}

// The checks run in a fixed order and the first failure's message is kept; msg is written only on
// failure. For each pair with i < nk and r < nr, plane 1 holds the tap count n and planes 2..1+n
// hold the delays. So n = 5 reads planes up to 6 of kpr's 8. decp is checked only over 1..iterat,
// and iterat <= 19 keeps k inside its 20 entries.
bool check_sim_params(const bexlo_params& p, char* msg, size_t msg_size)
{
    if (p.nk < 1 || p.nk > 4 || p.nr < 1 || p.nr > 4) {
        std::snprintf(msg, msg_size, "nk=%d, nr=%d: each must be 1..4", static_cast<int>(p.nk),
                      static_cast<int>(p.nr));
        return false;
    }
    if (p.iterat < 0 || p.iterat > 19) {
        std::snprintf(msg, msg_size, "iterat=%d: must be 0..19", static_cast<int>(p.iterat));
        return false;
    }
    if (p.ndkdd < 0 || p.ndkdd > max_ndkdd) {
        std::snprintf(msg, msg_size, "ndkdd=%d: must be 0..%d", static_cast<int>(p.ndkdd),
                      static_cast<int>(max_ndkdd));
        return false;
    }
    for (int32_t i = 0; i < p.nk; ++i)
        for (int32_t r = 0; r < p.nr; ++r) {
            const int32_t n = p.kpr[1][i][r];
            if (n < 0 || n > 5) {
                std::snprintf(msg, msg_size,
                              "kpr: %d taps from branch %d to check %d: must be 0..5",
                              static_cast<int>(n), static_cast<int>(i), static_cast<int>(r));
                return false;
            }
            for (int32_t j = 1; j <= n; ++j) {
                const int32_t e = p.kpr[1 + j][i][r];
                if (e < 0 || e > max_delay) {
                    std::snprintf(msg, msg_size,
                                  "kpr: delay %d of branch %d to check %d: must be 0..%d",
                                  static_cast<int>(e), static_cast<int>(i), static_cast<int>(r),
                                  static_cast<int>(max_delay));
                    return false;
                }
            }
        }
    for (int32_t k = 1; k <= p.iterat; ++k)
        if (p.decp[k] < 0) {
            std::snprintf(msg, msg_size, "decp entry %d = %d: must not be negative",
                          static_cast<int>(k), static_cast<int>(p.decp[k]));
            return false;
        }
    return true;
}

// Validation comes before allocation, so rejected parameters never reach alloc_planes. Either
// failure prints one line on stderr and returns false.
bool prepare_planes(const bexlo_params& p, sim_planes& s)
{
    char msg[160];
    if (!check_sim_params(p, msg, sizeof msg)) {
        std::fprintf(stderr, "bexlo: cannot simulate: %s\n", msg);
        return false;
    }
    if (!alloc_planes(s, nrows, p.nk, p.nr)) {
        std::fprintf(stderr,
                     "bexlo: cannot allocate the symbol planes (3 byte planes of %d rows, "
                     "%d + %d columns)\n",
                     static_cast<int>(nrows), static_cast<int>(p.nk), static_cast<int>(p.nr));
        return false;
    }
    return true;
}

int simulate(const bexlo_params& p, const channel_out& ch, mtd::gen_pair& gens,
             mtd::out_pair& out, const mtd::run_clock& clk, mtd::progress_line* progress,
             sim_planes* planes)
{
    // Planes prepared here live only for this call. A caller that passes planes keeps them and
    // skips the parameter check.
    sim_planes own;
    if (!planes) {
        if (!prepare_planes(p, own))
            return 2;
        planes = &own;
    }
    sim_planes& s = *planes;

    // Start of the simulation.
    mtd::out_both(out, " \n  time is       %d s    ", static_cast<int>(mtd::cpu_ms() / 1000));
    mtd::out_both(out, "\n ");
    mtd::out_both(out, "\n *************************************************** ");
    mtd::out_tr(out, "\n ========================== ");
    mtd::out_con(out, "\n ============================= ");
    // The first check comes after the banner, so an output that cannot be written stops the run
    // before any work is done.
    if (const int st = stop_status(out))
        return st;

    // Set-up.
    sim_counts c{};
    // Both generators are seeded from the parameters with the same second word, so the same kst1
    // and kst give the same sequence of draws. index_mask is reset to ten bits.
    mtd::seed_gen(gens.info_gen, p.kst1, mtd::seed_b);
    mtd::seed_gen(gens.noise_gen, p.kst, mtd::seed_b);
    gens.index_mask = mtd::tenbit_mask;
    // Storing the progress line and clock in the planes lets the later phases report their share
    // done.
    s.progress = progress;
    s.clk = &clk;

    // Information and encoding.
    const int c1 = ms_reading(clk);
    mtd::out_con(out, " \n  inf start   before inf    %d s    ", c1);
    mtd::out_tr(out, " \n  inf start  before inf %d s    ", c1);
    generate_info(p, s, c, gens.info_gen, out);
    if (const int st = stop_status(out))
        return st;

    const int c2 = ms_reading(clk);
    mtd::out_con(out, " \n  coding start       %d ms    ", c2);
    mtd::out_tr(out, " \n  coding start   %d ms    ", c2);
    encode(p, s, out);
    mtd::out_tr(out, " \n  infn=%d isan=%d ", static_cast<int>(c.infn), static_cast<int>(c.isan));
    mtd::out_con(out, " \n  infn=%d isan=%d ", static_cast<int>(c.infn), static_cast<int>(c.isan));
    mtd::out_tr(out, " \n  inftot=%d ", static_cast<int>(c.inftot));
    mtd::out_con(out, " \n  inftot=%d ", static_cast<int>(c.inftot));
    mtd::out_tr(out, " \n  ms4[0]=%d ", static_cast<int>(c.ms4[0]));
    mtd::out_con(out, " \n  ms4[0]=%d ", static_cast<int>(c.ms4[0]));

    const int c3 = ms_reading(clk);
    mtd::out_con(out, " \n  coding end &       %d ms    ", c3);
    mtd::out_tr(out, " \n coding end     %d ms    ", c3);
    char speed[speed_text_size];
    // The coding interval is widened to 64 bits before the speed is formed. For example, inftot
    // 1,000,000 over 250 ms gives 100 * 4000 = 400,000, and 0 ms gives "inf".
    coder_speed_text(speed, c.inftot, static_cast<int64_t>(c3) - c2);
    mtd::out_con(out, " \n ********* coder speed= %s  bits/s  \n  ", speed);
    mtd::out_tr(out, "\n ******** coder speed= %s  bits/s  \n  ", speed);

    // Noise.
    mtd::out_con(out, " \n    noise  gen start       %d ms    ", c3);
    mtd::out_tr(out, " \n   noise  gen start   %d ms    ", c3);
    mtd::out_both(out, "\n ");
    if (const int st = stop_status(out))
        return st;
    noise_pass(p, ch, s, c, gens, out);
    if (const int st = stop_status(out))
        return st;
    const int c4 = ms_reading(clk);
    mtd::out_con(out, " \n  noise gen end     %d ms    ", c4);
    mtd::out_tr(out, " \n   noise gen end   %d ms    ", c4);
    const int s1 = s_reading(clk);
    mtd::out_con(out, " \n  time is quick part -1a-  %d s ", s1);
    mtd::out_tr(out, " \n  time is quick part -1a-      %d s    ", s1);

    // Decoding.
    const int c5 = ms_reading(clk);
    mtd::out_con(out, " \n  time milli decoding  start-1e-  =%d ms    ", c5);
    mtd::out_tr(out, " \n  time  milli  decoding start-1e-=%d ms    ", c5);
    // A decoder failure returns 2 at once, without the progress line being cleared or the outputs
    // flushed here.
    if (!run_decoder(p, s, c, out))
        return 2;
    // The progress line is erased before the closing lines, so the report is not mixed with it.
    if (progress)
        mtd::progress_clear(*progress);
    if (const int st = stop_status(out))
        return st;
    const int c6 = ms_reading(clk);
    mtd::out_con(out, " \n  time milli decoding end -1f-      %d ms    ", c6);
    mtd::out_tr(out, " \n  time  milli decoding end -1f-   %d ms", c6);
    mtd::out_both(out, " \n  time is quick part -2-      %d s    ", s_reading(clk));
    const int c7 = ms_reading(clk);
    mtd::out_con(out, " \n  time milli -2a-      %d s  \n  ", c7);
    mtd::out_tr(out, " \n  time  milli -2a-      %d s   \n ", c7);
    mtd::out_tr(out, "\n time work= -=-=-=-=-=%ld  ms  \n  ", static_cast<long>(c7) - c5);
    // The decoder interval runs from c5 to c7, so it also covers the messages printed in between.
    // For example, ndkdd 1,000,000 over 4000 ms gives 1000 * (2,000,000 / 4000) = 500,000.
    decoder_speed_text(speed, p.ndkdd, static_cast<int64_t>(c7) - c5);
    mtd::out_con(out, " \n ********* decoder speed= %s  op/s  \n  ", speed);
    mtd::out_tr(out, "\n ******** ***************************** \n  ");
    mtd::out_tr(out, "\n ******** decoder speed= %s  op/s  ***************************** \n  ",
                speed);
    mtd::out_tr(out, "\n ******** ***************************** \n  ");

    // Closing report.
    for (int32_t k = 0; k <= p.iterat + 6; ++k)
        mtd::out_both(out, " %d", static_cast<int>(c.mc4[k]));
    mtd::out_tr(out, "\n ******** ***************************** \n  ");
    mtd::out_both(out, " \n  time is       %d s    ", s_reading(clk));
    mtd::out_both(out, "\n ");
    mtd::out_both(out, "\n ");
    mtd::out_both(out, " \n  time is       %d s    ", s_reading(clk));
    mtd::out_both(out, "\n ");
    mtd::out_con(out, " \n 123 -==========-- ");
    mtd::out_tr(out, " \n 123 -======================--");
    // The last flush decides the result: 0 after a complete run.
    return stop_status(out);
}

} // namespace bexlo
