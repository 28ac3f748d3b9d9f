#include "bexlo/driver.h"

namespace bexlo {

int bexlo_main()
{
    return 0;
}

} // namespace bexlo
