// The whole-system test's view from outside the program: what the operating
// system says about the terminals' processes and windows. One source per OS.
#pragma once

#include <QString>

namespace kvo::e2e {

// How many processes of this test's machine run this program (its Windows path).
int processes_of(const QString& program);

// "x,y wxh" of the top-level window titled like the terminal with this login;
// empty when there is none.
QString window_geometry(const QString& login);

}  // namespace kvo::e2e
