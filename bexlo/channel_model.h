// Quantised Gaussian channel model of bexlo.
//
// Binary antipodal signalling over white Gaussian noise at the signal-to-noise
// ratio AN (dB), the receiver output quantised into 8 or 16 uniform cells.
// The model integrates the Gaussian density numerically, reports the cell
// probabilities, the hard-decision error probability, the cell log-likelihood
// ratios, capacities and cut-off rates, and leaves the cumulative cell table
// `bounds` and the error probability `MPCH` for the noise phase.
//
// Passes: one 8-level pass and one 16-level pass that only report, then a
// scan of nnmod + 1 variants of the 16-level quantiser whose step shrinks by
// 5 % a variant.  The last pass that runs (the 16-level pass when nnmod < 0)
// feeds the simulation.
#pragma once

#include <cstdint>

#include "bexlo/state.h"
#include "common/output.h"

namespace bexlo {

constexpr int max_scan = 20;        // nnmod stays below this
constexpr int max_density = 64;     // density samples kept from the 8-level pass

// The figures of one pass (arrays indexed from 1, as printed).
struct channel_pass {
    int levels = 0;                 // 8 or 16
    int32_t npts[17] = {};          // integration points of each cell
    double ARR[19] = {};            // cell probabilities (see channel_model.cpp)
    int32_t bounds[17] = {};        // cumulative cells in millionths
    double B[9] = {};               // log-likelihood ratio of each cell pair
    double C[9] = {};               // B scaled by the innermost pair
    double AMPCH = 0.0;             // hard-decision crossover probability
    double PV = 0.0;                // running sum of the cells at the end of the pass
    int32_t MPCH = 0;               // AMPCH in millionths (16-level passes)
    int32_t mpch = 0;               // AMPCH in thousandths (8-level pass)
    double cap = 0.0;               // capacity of the quantised channel
    double comp = 0.0;              // cut-off rate of the quantised channel
    double hard_cap = 0.0;          // capacity of the hard-decision channel
    double R1 = 0.0;                // cut-off rate of the hard-decision channel
    int32_t nvkkr = 0;              // integer part of C[1] (scan passes)
    int32_t nban1 = 0;              // density samples (8-level pass)
    double density[max_density] = {};
};

// Every pass of one run of the model.
struct channel_figures {
    channel_pass pass8;
    channel_pass pass16;
    channel_pass scan[max_scan];
    int nscan = 0;                  // scan passes run: nnmod + 1, or 0
};

// Runs the whole model for p.AN and p.nnmod (nnmod must be below max_scan),
// writes its report lines to out and leaves bounds[1..16] and MPCH in ch.
void channel_model(const bexlo_params& p, channel_out& ch, mtd::out_pair& out,
                   channel_figures& fig);

// Truncation toward zero to 32 bits.  A value that is not a number or lies
// outside the 32-bit range gives INT32_MIN, as the processor's conversion does.
int32_t trunc32(double x);

} // namespace bexlo
