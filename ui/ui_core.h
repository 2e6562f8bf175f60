// The core operations the window uses.
#pragma once

#include "ea/ea_channel.h"
#include "ledger/ledger.h"
#include "machine/processes.h"
#include "machine/terminals.h"
