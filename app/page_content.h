#pragma once

#include "ai/ai_client.h"
#include "analytics/analytics_consent_view.h"
#include "library/page/library_page_services.h"
#include "settings/pages/guide_settings_view.h"
#include "settings/pages/settings_view.h"
#include "settings/storage/storage_settings.h"
#include "settings/support/support_settings_view.h"
#include "settings/tasks/task_center.h"
#include "workspace/workspace_page_set.h"

#include <memory>

namespace tessaron {

class AIKeyStore;
class ExperienceTasks;
class FirstRunPracticeController;
class LibraryPreviewController;
class LibraryStore;
class OnboardingWindowController;

// The application's one screenshot library over "Corvane/library", opened at
// launch; its tags read the application's key store.
LibraryStore &libraryStore();
// What the library page reaches in the rest of the application.
LibraryPageServices libraryPageServices();
// The application's one library preview window.
LibraryPreviewController &libraryPreview();
// What the settings pages' buttons and sections reach.
SettingsViewServices settingsViewServices();
// Whether the user is in the middle of something an update relaunch, a
// backup or a restore must not interrupt.
bool applicationHasActiveWork();
// The backup, restore and storage model of the storage page, with what it reaches.
StorageSettings &storageSettings();
// Where the guide page and its support section lead.
GuideServices guideServices();
SupportServices supportServices();
// The background section's switch of the automatic daily review.
BackgroundReviewServices backgroundReviewServices();
// The workspace window on its AI settings page.
void showAISettings();
// The application's task log, handed to every feature that lists or reads
// its work (the OCR provider's runs among them).
ExperienceTasks &experienceTasks();
// Where the application's task log is kept.
QString experienceTasksPath();
// The task center window, its rows leading into the workspace, the chat and
// the pages where work runs.
ExperienceCenter &taskCenter();
// How each kind of work a session's end stopped is started again (the task
// log's resumers), set at launch.
void installTaskResumers();
// After a start: a window that names the work a session's end stopped and
// leads to the task center, once for each such task.
void offerInterruptedTasks();
// The consent card's privacy link and the notice of a choice that could not be stored.
AnalyticsConsentViewParts analyticsConsentParts();
// The workspace window's capture button, task centre, consent view and update section.
WorkspaceWindowServices workspaceWindowServices();
// The one store of the cloud providers' keys, handed to what reads or writes them.
std::shared_ptr<AIKeyStore> aiKeyStore();
// The saved settings with that store: where features take their AI snapshots.
AIClientSource aiClientSource();
// The first-run practice and the onboarding window, leading into the
// workspace and starting the practice's real capture sessions.
FirstRunPracticeController &firstRunPractice();
OnboardingWindowController &onboardingWindow();

// Adds the pages the shell owns to the workspace window's pages: the
// screenshot library and the settings panes.
void addPageContent(WorkspacePageSet &pages);

} // namespace tessaron
