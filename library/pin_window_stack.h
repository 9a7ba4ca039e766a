#pragma once

#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
