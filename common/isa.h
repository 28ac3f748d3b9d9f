// Instruction sets of the programs' vector kernels: which ones this
// processor runs, their names, and the one the kernels use.
//
// Every kernel built for several sets gives the same results with each; the
// set only changes the speed.  The kernels ask isa_best() for the set to
// use.  That is the widest set the processor (and its operating system)
// runs, unless a narrower one is asked for:
//
//   - by the environment variable MTD_ISA (plain, sse2, avx2 or avx512),
//     read once, at the first call of isa_best(): for benchmarks and for
//     runs of the whole programs under tests;
//   - by isa_force(), which takes precedence over MTD_ISA: for tests
//     inside one process.
//
// A request never widens the choice: the set used is the widest usable set
// at or below the one asked for.  An unusable request (avx512 on a processor
// without it) thus quietly gives the best set below it, and a value of
// MTD_ISA that names no set is ignored, without a message: the programs'
// output never depends on the set, and a test that must run a given set
// checks isa_usable() itself.
#pragma once

namespace mtd {

// Narrowest first; every set includes the ones before it.  `plain` stands for
// a kernel's scalar form.  avx512 means AVX-512 F, BW and VL.
enum class isa { plain, sse2, avx2, avx512 };

constexpr isa all_isas[] = {isa::plain, isa::sse2, isa::avx2, isa::avx512};

// Whether this processor and its operating system run the set.
bool isa_usable(isa s);

// The widest usable set.
isa isa_widest();

// The set the kernels use: the widest usable set at or below the request
// (isa_force, else MTD_ISA), or the widest usable set without one.
isa isa_best();

// Asks for `s` from now on (see above); isa_unforce() drops the request and
// goes back to MTD_ISA or the widest usable set.
void isa_force(isa s);
void isa_unforce();

// "plain", "sse2", "avx2", "avx512".
const char* isa_name(isa s);

// The set named `name` (as isa_name gives it); false for any other text
// (also for a null pointer).
bool isa_from_name(const char* name, isa& s);

} // namespace mtd
