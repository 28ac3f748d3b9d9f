#include "bexlo/simulate.h"

namespace bexlo {

int simulate(const bexlo_params&, const channel_out&, mtd::gen_pair&, mtd::out_pair&,
             const mtd::run_clock&)
{
    return 0;
}

} // namespace bexlo
