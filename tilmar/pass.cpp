#include "tilmar/pass.h"

namespace tilmar {

void pass_body(program&)
{
}

} // namespace tilmar
