// The core operations the window uses.
#pragma once

#include "ea_channel.h"
#include "ledger.h"
#include "processes.h"
#include "terminals.h"
