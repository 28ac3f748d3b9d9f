#include "common/isa.h"

#include <cstdlib>
#include <cstring>

namespace mtd {

namespace {

// The request of isa_force, if any.
bool forced = false;
isa forced_set = isa::plain;

// The widest usable set at or below `s`.
isa usable_at_most(isa s)
{
    for (int k = static_cast<int>(s); k > 0; --k)
        if (isa_usable(static_cast<isa>(k)))
            return static_cast<isa>(k);
    return isa::plain;
}

// MTD_ISA's choice, read once: the widest usable set at or below its value,
// or the widest usable set when it is absent or names no set.
isa env_choice()
{
    static const isa choice = [] {
        isa s = isa::plain;
        if (isa_from_name(std::getenv("MTD_ISA"), s))
            return usable_at_most(s);
        return isa_widest();
    }();
    return choice;
}

} // namespace

bool isa_usable(isa s)
{
    switch (s) {
    case isa::plain:
        return true;
#if defined(__x86_64__)
    case isa::sse2:   // part of every x86-64 processor
        return true;
    case isa::avx2:
        return __builtin_cpu_supports("avx2");
    case isa::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
#else
    case isa::sse2:
    case isa::avx2:
    case isa::avx512:
        return false;
#endif
    }
    return false;
}

isa isa_widest()
{
    static const isa widest = usable_at_most(isa::avx512);
    return widest;
}

isa isa_best()
{
    return forced ? usable_at_most(forced_set) : env_choice();
}

void isa_force(isa s)
{
    forced = true;
    forced_set = s;
}

void isa_unforce()
{
    forced = false;
}

const char* isa_name(isa s)
{
    switch (s) {
    case isa::plain: return "plain";
    case isa::sse2: return "sse2";
    case isa::avx2: return "avx2";
    case isa::avx512: return "avx512";
    }
    return "?";
}

bool isa_from_name(const char* name, isa& s)
{
    if (!name)
        return false;
    for (isa x : all_isas)
        if (std::strcmp(name, isa_name(x)) == 0) {
            s = x;
            return true;
        }
    return false;
}

} // namespace mtd
