// An include that reaches from qbxtool/svf/ up to qbxtool/cli/.
#pragma once
#include "format/tap_ops.h"
#include "qbxtool/cli/commands.h"
