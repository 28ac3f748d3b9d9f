#include "tilmar/driver.h"

int main()
{
    return tilmar::tilmar_main();
}
