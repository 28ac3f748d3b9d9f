#pragma once

#include "tilmar/kernel/plan.h"

namespace tilmar {

// What the command line chooses for a run.
struct run_options {
    channel_kind channel = channel_kind::standard; // --channel=standard|symmetric
};

// Runs the whole program in the working directory; returns the exit status.
int tilmar_main(const run_options& options = {});

} // namespace tilmar
