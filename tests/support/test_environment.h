#pragma once

#include <QString>

namespace tessaron::testing {

// The fresh folder that HOME and the XDG folders point into for this run.
QString testHome();

} // namespace tessaron::testing
