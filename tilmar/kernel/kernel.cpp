#include "tilmar/kernel/kernel.h"
