#include "machine/program_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace kvo {
namespace {

// A bridge that never finds its interpreter: nothing here may start Python or Wine.
mt5::BridgeApi::Options no_python() {
    mt5::BridgeApi::Options options;
    options.command = {"kvo-no-python-here"};
    return options;
}

// No fake machine here: it would bring services of its own.
TEST(ProgramServicesTest, TheCoreUsesTheServicesInPlaceAndNoneIsAnError) {
    EXPECT_THROW(process_table(), std::logic_error);
    EXPECT_THROW(mt5_fallback(), std::logic_error);
    {
        ProgramServices services(no_python());
        EXPECT_EQ(&process_table(), &services.processes());
        EXPECT_EQ(&mt5_fallback(), &services.fallback());
        {
            ProcessTable table;  // a test's stand-in goes in front while it lives
            detail::UseProcessTable use(table);
            EXPECT_EQ(&process_table(), &table);
            EXPECT_EQ(&mt5_fallback(), &services.fallback());
        }
        EXPECT_EQ(&process_table(), &services.processes());
    }
    EXPECT_THROW(process_table(), std::logic_error);
    EXPECT_THROW(mt5_fallback(), std::logic_error);
}

TEST(ProgramServicesTest, StandInsMayEndInAnyOrder) {
    ProcessTable first, second;
    auto use_first = std::make_unique<detail::UseProcessTable>(first);
    auto use_second = std::make_unique<detail::UseProcessTable>(second);
    use_first.reset();  // the one put in first ends first: the second stays in use
    EXPECT_EQ(&process_table(), &second);
    use_second.reset();
    EXPECT_THROW(process_table(), std::logic_error);
}

}  // namespace
}  // namespace kvo
