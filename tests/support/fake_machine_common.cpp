#include <gtest/gtest.h>

#include "fake_machine.h"
#include "platform/files.h"
#include "program_services.h"
#include "text.h"

namespace kvo::test {

void FakeMachine::start_services() {
    services_ = std::make_unique<ProgramServices>();
}

void FakeMachine::end_services() {
    services_.reset();
}

void FakeMachine::write(std::string_view path, std::string_view bytes) const {
    platform::make_dirs(path_dirname(path));
    ASSERT_TRUE(platform::write_file_atomic(path, bytes)) << path;
}

std::string FakeMachine::read(std::string_view path) const {
    return platform::read_file(path).value_or("");
}

void FakeMachine::mkdir(std::string_view path) const {
    ASSERT_TRUE(platform::make_dirs(path)) << path;
}

}  // namespace kvo::test
