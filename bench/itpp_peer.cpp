// Peer measurements with IT++'s Viterbi decoder (rate 1/2, constraint
// length 7, generators 0133 and 0171), built by bench/run.sh only when IT++
// is installed.  Two modes, each printing one line:
//
//   itpp_peer soft BITS   decoder alone on 16-level soft input (BPSK over a
//                         Gaussian channel at 2.5 dB Eb/N0, quantised to 16
//                         uniform levels), BITS information bits in blocks of
//                         10,000 with a tail: "soft <bits> <seconds> <bit errors>"
//   itpp_peer hard BITS   the whole hard-decision chain: source, encoder,
//                         binary symmetric channel with p = 0.03, decoder fed
//                         with the hard decisions: "hard <bits> <seconds> <bit errors>"
//
// Only the decoding (soft) or the whole chain (hard) is inside the clock;
// the soft blocks are drawn and quantised before it starts.  The soft
// decoder is timed on the wall clock (as bexlo times its decoder), the hard
// chain in the process's processor time (as bench/run.sh times tilmar, so
// that the ratio holds on a shared machine).
#include <itpp/itcomm.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int block_bits = 10000;
constexpr int soft_blocks = 16;   // distinct received blocks, used in turn

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double cpu_s()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

itpp::Convolutional_Code make_code()
{
    itpp::Convolutional_Code code;
    itpp::ivec gen(2);
    gen(0) = 0133;
    gen(1) = 0171;
    code.set_generator_polynomials(gen, 7);
    return code;
}

// 16 uniform levels of step 0.25 over about -2..2 (BPSK amplitude 1).
double quantise16(double x)
{
    double level = std::floor(x / 0.25) + 0.5;
    if (level < -7.5)
        level = -7.5;
    if (level > 7.5)
        level = 7.5;
    return level * 0.25;
}

int soft(long bits)
{
    itpp::RNG_reset(12345);
    itpp::Convolutional_Code code = make_code();
    itpp::BPSK bpsk;
    const double ebn0 = std::pow(10.0, 2.5 / 10.0);
    const double sigma = std::sqrt(1.0 / (2.0 * 0.5 * ebn0));   // rate 1/2
    std::vector<itpp::bvec> sent(soft_blocks);
    std::vector<itpp::vec> received(soft_blocks);
    for (int b = 0; b < soft_blocks; ++b) {
        sent[b] = itpp::randb(block_bits);
        itpp::bvec coded;
        code.encode_tail(sent[b], coded);
        itpp::vec rx = bpsk.modulate_bits(coded) + sigma * itpp::randn(coded.size());
        for (int i = 0; i < rx.size(); ++i)
            rx(i) = quantise16(rx(i));
        received[b] = rx;
    }
    const long blocks = (bits + block_bits - 1) / block_bits;
    itpp::bvec decoded;
    code.decode_tail(received[0], decoded);   // warm-up, outside the clock
    long errors = 0;
    double busy = 0;
    for (long k = 0; k < blocks; ++k) {
        const int b = static_cast<int>(k % soft_blocks);
        const double t0 = now_s();
        code.decode_tail(received[b], decoded);
        busy += now_s() - t0;
        for (int i = 0; i < block_bits; ++i)
            errors += decoded(i) != sent[b](i);
    }
    std::printf("soft %ld %.6f %ld\n", blocks * block_bits, busy, errors);
    return 0;
}

int hard(long bits)
{
    itpp::RNG_reset(54321);
    itpp::Convolutional_Code code = make_code();
    itpp::BPSK bpsk;
    itpp::BSC bsc(0.03);
    const long blocks = (bits + block_bits - 1) / block_bits;
    itpp::bvec info, coded, heard, decoded;
    itpp::vec rx;
    long errors = 0;
    const double t0 = cpu_s();
    for (long k = 0; k < blocks; ++k) {
        info = itpp::randb(block_bits);
        code.encode_tail(info, coded);
        heard = bsc(coded);
        rx = bpsk.modulate_bits(heard);
        code.decode_tail(rx, decoded);
        for (int i = 0; i < block_bits; ++i)
            errors += decoded(i) != info(i);
    }
    const double t = cpu_s() - t0;
    std::printf("hard %ld %.6f %ld\n", blocks * block_bits, t, errors);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "soft") != 0 && std::strcmp(argv[1], "hard") != 0)) {
        std::fprintf(stderr, "usage: itpp_peer soft|hard BITS\n");
        return 2;
    }
    const long bits = std::strtol(argv[2], nullptr, 10);
    if (bits < block_bits || bits > 1000000000L) {
        std::fprintf(stderr, "itpp_peer: BITS must be 10000..1000000000\n");
        return 2;
    }
    const int status = std::strcmp(argv[1], "soft") == 0 ? soft(bits) : hard(bits);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "itpp_peer: cannot write the result\n");
        return 3;
    }
    return status;
}
