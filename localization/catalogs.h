#pragma once

// Every key catalog and typed text set, for code that uses many of them.
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/capture_text.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/common_text.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/settings_text.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/sharing_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/generated/skills_ui_key.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/generated/video_ui_key.h"
