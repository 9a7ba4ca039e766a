#pragma once

// The guide page: ways back into the first-run experience, the shortcut
// settings, and folded sections explaining the main tools with the user's
// current shortcuts.

#include <QWidget>

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace tessaron {

class FullRowDisclosure;
class ShortcutStore;
enum class AppShortcut;

struct GuideServices {
    std::function<void()> showPractice;
    std::function<void()> showOnboarding;
    std::function<void()> showWalkthrough;
    std::function<void()> showShortcuts;
    // The troubleshooting section's content; left out when empty.
    std::function<QWidget *(QWidget *)> makeSupportView;
};

class GuideSettingsView : public QWidget {
    Q_OBJECT
  public:
    GuideSettingsView(ShortcutStore &store, const GuideServices &services, QWidget *parent = nullptr);

    // The text of an action's keycap: an override's chord (or the disabled
    // text when it removed the shortcut), else the action's default chord.
    static QString chordText(const ShortcutStore &store, AppShortcut action);

    QList<FullRowDisclosure *> sections() const;
    QPushButton *button(const QString &objectName) const;
    // The keycap texts, in page order.
    QStringList keycaps() const;

  private:
    void rebuild();

    ShortcutStore &store_;
    GuideServices services_;
    QVBoxLayout *column_ = nullptr;
    QWidget *content_ = nullptr;
};

} // namespace tessaron
