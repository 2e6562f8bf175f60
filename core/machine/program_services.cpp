/*
 * The default constructor reads BridgeApi::default_options and delegates; the fallback gets a
 * BridgeApi made from them.
 */
#include "machine/program_services.h"

#include <memory>

namespace kvo {

ProgramServices::ProgramServices() : ProgramServices(mt5::BridgeApi::default_options()) {}

ProgramServices::ProgramServices(const mt5::BridgeApi::Options& bridge)
    : fallback_(std::make_unique<mt5::BridgeApi>(bridge)) {}

}  // namespace kvo
