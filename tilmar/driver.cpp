#include "tilmar/driver.h"

namespace tilmar {

int tilmar_main()
{
    return 0;
}

} // namespace tilmar
