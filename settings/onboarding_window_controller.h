#pragma once

// Onboarding and the first-run practice, as the shell reaches them.
#include "settings/onboarding/first_run_practice_controller.h"
#include "settings/onboarding/onboarding_window.h"
