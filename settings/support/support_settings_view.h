#pragma once

#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QCheckBox;

namespace tessaron {

class CapturePermissions;
class ExperienceTasks;
class ExperienceCenter;
class LibraryStore;
class FullRowDisclosure;
class RuntimePreferences;
enum class AIProviderKind;

// The product's own web host, whose support page is localised.
inline constexpr char kProductWebHost[] = "tessaron.app";

// The support page from "TessaronSupportURL": https only, with a host and
// no user or password; on the product's host the path becomes the page of
// the interface language.
std::optional<QUrl> supportURL(const QVariantMap &infoDictionary, const QStringList &preferredLocalizations);

// Where the support section's shortcuts lead; the application's own.
struct SupportServices {
    std::function<void()> showPermissions;
    std::function<void()> showAI;
    std::function<void()> showSharing;
};

// The support section: shortcuts to the pages that fix most problems, the
// copyable diagnostics report (gathered only when opened or refreshed) and
// the support link.
class SupportSettingsView : public QWidget {
    Q_OBJECT
  public:
    // `permissions`, `runtime` and `tasks`: read into the diagnostics report;
    // they must outlive the view.
    SupportSettingsView(const SupportServices &services, CapturePermissions &permissions, RuntimePreferences &runtime,
                        const ExperienceTasks &tasks, QWidget *parent = nullptr);

    FullRowDisclosure *diagnostics() const { return disclosure_; }
    QPushButton *copyButton() const { return copy_; }
    QPushButton *refreshButton() const { return refresh_; }
    QString diagnostic() const { return diagnostic_; }

  private:
    void gather();

    CapturePermissions &permissions_;
    RuntimePreferences &runtime_;
    const ExperienceTasks &tasks_;
    FullRowDisclosure *disclosure_;
    QPlainTextEdit *report_;
    QPushButton *copy_;
    QPushButton *refresh_;
    QString diagnostic_;
    bool copied_ = false;
};

// The automatic daily review, which lives in the workspace; app/ builds it.
// Without it the section shows no review switch.
struct BackgroundReviewServices {
    QObject *model = nullptr; // announces every change with a changed() signal
    std::function<bool()> automaticEnabled;
    std::function<void(bool)> setAutomaticEnabled;
    std::function<bool()> analyzing;
    std::function<QString()> error;
    std::function<bool()> hasAnswer;
};

// The background-processing section: automatic tags and cloud use of
// background AI work, with the live tag status, and the way to the task center.
class BackgroundProcessingView : public QWidget {
    Q_OBJECT
  public:
    // The tasks button shows `tasks`; the tag status counts the entries of
    // `library`; the review's status says when `runtime` holds it (the
    // machine sleeps or is constrained).
    BackgroundProcessingView(ExperienceCenter &tasks, LibraryStore &library, BackgroundReviewServices reviewServices,
                             RuntimePreferences &runtime, QWidget *parent = nullptr);
    ~BackgroundProcessingView() override;

    QCheckBox *tagsSwitch() const { return tags_; }
    QCheckBox *externalSwitch() const { return external_; }
    QCheckBox *reviewSwitch() const { return review_; }
    QLabel *reviewStatusLabel() const { return reviewStatus_; }
    QString tagStatus() const { return tagStatus_; }
    // Recomputes the tag status from the library now.
    void refreshTagStatus();

    // The status text for given flags, provider and tag states (waiting,
    // running, failed and complete are counted).
    static QString tagStatusText(bool tags, bool external, AIProviderKind provider, int queued, int failed,
                                 int complete);
    // The automatic review's one-line status; the first that applies wins.
    static QString reviewStatusText(bool analyzing, const QString &error, AIProviderKind provider, bool paused,
                                    bool hasAnswer);

  private slots:
    void refreshReview();

  private:
    QCheckBox *tags_;
    QCheckBox *external_;
    QLabel *status_;
    LibraryStore &library_;
    BackgroundReviewServices reviewServices_;
    RuntimePreferences &runtime_;
    QCheckBox *review_ = nullptr;
    QLabel *reviewStatus_ = nullptr;
    QString tagStatus_;
    quint64 libraryObserver_ = 0;
};

} // namespace tessaron
