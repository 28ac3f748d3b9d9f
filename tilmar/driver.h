#pragma once

namespace tilmar {

// Runs the whole program in the working directory; returns the exit status.
int tilmar_main();

} // namespace tilmar
