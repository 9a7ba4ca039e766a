#pragma once

// One settings page of the workspace window: the general page (interface,
// runtime, selection assistant, translation, updates) and the capture page
// (capture behaviour, shortcuts, screenshot library). The view reads the
// stored preferences once, when it is made; its switches write only the
// user's changes. The page column is at most 760 points wide.

#include <QWidget>

#include <functional>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tessaron {

class CapturePermissions;
class SelectionPreferences;
class SelectionPreferencesView;
class SettingsToggleRow;

// What the pages' buttons reach outside the settings.
struct SettingsViewServices {
    // Opens the shortcuts page of the workspace.
    std::function<void()> showShortcuts;
    // Shows a folder in the file manager.
    std::function<void(const QString &)> openFolder;
    // The sections of other areas on the general page; each may be left out.
    std::function<QWidget *(QWidget *)> makeRuntimeSection;
    std::function<QWidget *(QWidget *)> makeTranslationSection;
    std::function<QWidget *(QWidget *)> makeUpdateSection;
    std::function<QWidget *(QWidget *)> makeInterfaceRows;
};

class SettingsView : public QWidget {
    Q_OBJECT
  public:
    // `selectedTab`: the raw value of the page (general 0, capture 5); any
    // other value shows the general page.
    SettingsView(int selectedTab, CapturePermissions &permissions, SelectionPreferences &selection,
                 const SettingsViewServices &services, QWidget *parent = nullptr);
    ~SettingsView() override;

    // The page shown, by raw value.
    int page() const { return page_; }
    QWidget *column() const { return column_; }

    // General page.
    SettingsToggleRow *selectionToolbarRow() const { return selectionToolbar_; }
    SelectionPreferencesView *selectionPreferences() const { return selectionPreferences_; }
    QWidget *selectionDivider() const { return selectionDivider_; }
    QWidget *accessibilityHint() const { return accessibilityHint_; }
    QWidget *unavailableHint() const { return unavailableHint_; }

    // Capture page.
    SettingsToggleRow *restoreSelectionRow() const { return restoreSelection_; }
    SettingsToggleRow *autoArchiveRow() const { return autoArchive_; }
    SettingsToggleRow *autoOCRRow() const { return autoOCR_; }
    SettingsToggleRow *filterWatermarksRow() const { return filterWatermarks_; }
    QWidget *watermarkBlock() const { return watermarkBlock_; }
    QPlainTextEdit *watermarkField() const { return watermarkField_; }
    QPushButton *customizeShortcutsButton() const { return customize_; }
    QPushButton *openLibraryFolderButton() const { return openFolder_; }

    // The longest watermark text stored, in characters.
    static constexpr int maxWatermarkLength = 5000;
    // The first `maxWatermarkLength` characters (user-perceived characters, never split).
    static QString storedWatermarkText(const QString &typed);

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void buildGeneral(QVBoxLayout *page);
    void buildCapture(QVBoxLayout *page);
    void refreshSelectionGroup();
    void fitWatermarkField();

    int page_ = 0;
    CapturePermissions &permissions_;
    SelectionPreferences &selection_;
    SettingsViewServices services_;
    std::shared_ptr<QObject> permissionMonitor_;
    QWidget *column_ = nullptr;

    SettingsToggleRow *selectionToolbar_ = nullptr;
    QWidget *selectionDivider_ = nullptr;
    SelectionPreferencesView *selectionPreferences_ = nullptr;
    QWidget *accessibilityHint_ = nullptr;
    QWidget *unavailableHint_ = nullptr;

    SettingsToggleRow *restoreSelection_ = nullptr;
    SettingsToggleRow *autoArchive_ = nullptr;
    SettingsToggleRow *autoOCR_ = nullptr;
    SettingsToggleRow *filterWatermarks_ = nullptr;
    QWidget *watermarkBlock_ = nullptr;
    QPlainTextEdit *watermarkField_ = nullptr;
    QPushButton *customize_ = nullptr;
    QPushButton *openFolder_ = nullptr;
};

} // namespace tessaron
