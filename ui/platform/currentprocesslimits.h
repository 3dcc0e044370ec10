#pragma once

#include "processlimits.h"

namespace clockwatch {

// This process's soft limits, as the kernel holds them now.
ProcessLimits CurrentProcessLimits();

}  // namespace clockwatch
