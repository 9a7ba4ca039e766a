#include "cards/capture_card_controller.h"
