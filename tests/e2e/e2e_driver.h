// The whole-system test's driver (e2e_driver.cpp).
#pragma once

namespace kvo::ui {
class MainWindow;
}

// Starts the steps on the shown window once its event loop runs; the steps end
// the application with 0 when every one held, 1 at the first that did not.
extern "C" void kvo_e2e_drive(kvo::ui::MainWindow* window);
