// An include that reaches from board/ up to app/.
#pragma once
#include "common/types.h"
#include "app/run.h"
