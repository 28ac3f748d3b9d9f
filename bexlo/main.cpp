#include "bexlo/driver.h"

int main()
{
    return bexlo::bexlo_main();
}
