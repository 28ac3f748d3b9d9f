#include "tilmar/reports.h"

namespace tilmar {

void pass_reports(program&)
{
}

} // namespace tilmar
