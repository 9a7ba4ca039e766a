#include "app/page_content.h"

#include "ui/app_appearance.h"
#include "ui/shortcut_settings_view.h"
#include "workspace/workspace_window_controller.h"

#include <QFrame>
#include <QVBoxLayout>

namespace tessaron {

void installPageContent() {
    WorkspaceWindowController::setPageFactory([](WorkspacePage page) -> QWidget * {
        if (page != WorkspacePage::settings) return nullptr;
        auto *content = new QWidget();
        auto *column = new QVBoxLayout(content);
        column->setSpacing(18);
        column->addWidget(new AppearanceSettingsView(AppAppearance::shared(), content));
        auto *line = new QFrame(content);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        column->addWidget(line);
        column->addWidget(new ShortcutSettingsView(content));
        return content;
    });
}

} // namespace tessaron
