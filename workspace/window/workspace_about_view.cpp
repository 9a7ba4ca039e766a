#include "workspace/window/workspace_about_view.h"

#include "appearance/theme.h"

#include "analytics/bundle_info.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "localization/resource_verification.h"
#include "platform/app_paths.h"
#include "appearance/app_appearance.h"
#include "appearance/brand_icon.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>

// The product's website, given at build time; none is known, so the About
// page offers no website or privacy link rather than a made-up address.
#ifndef TESSARON_WEBSITE
#define TESSARON_WEBSITE ""
#endif

namespace tessaron {

namespace {
QString infoString(const char *key) {
    const QVariant v = mainBundleInfoDictionary().value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QPushButton *linkButton(const QString &text, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(AppFonts::caption());
    followAppearance(b, [b] {
        const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; padding: 2px; }").arg(accent.name()));
    });
    return b;
}

// Three links in one row when it fits the width, else stacked.
class LinkRow : public QWidget {
  public:
    explicit LinkRow(QWidget *parent) : QWidget(parent) {
        layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->addStretch();
        layout_->addStretch();
    }
    void add(QPushButton *b) {
        layout_->insertWidget(layout_->count() - 1, b, 0, Qt::AlignHCenter);
        links_.push_back(b);
        relayout();
    }

  protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        relayout();
    }

  private:
    void relayout() {
        int needed = 0;
        for (QPushButton *b : links_) needed += b->sizeHint().width();
        needed += 16 * std::max(0, int(links_.size()) - 1);
        const bool row = needed <= width();
        layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        layout_->setSpacing(row ? 16 : 8);
    }
    QBoxLayout *layout_;
    std::vector<QPushButton *> links_;
};
} // namespace

QString WorkspaceAboutView::siteLanguage(const QString &languageID) {
    if (languageID.startsWith(QLatin1String("zh"))) return QStringLiteral("zh");
    if (languageID.startsWith(QLatin1String("ja"))) return QStringLiteral("ja");
    return QStringLiteral("en");
}

QUrl WorkspaceAboutView::websiteRoot(const QString &languageID) {
    if (QStringLiteral(TESSARON_WEBSITE).isEmpty()) return {};
    return QUrl(QStringLiteral(TESSARON_WEBSITE) + siteLanguage(languageID) + QLatin1Char('/'));
}

QUrl WorkspaceAboutView::supportPageURL(const QString &configured, const QString &languageID) {
    const QUrl url(configured, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userName().isEmpty() ||
        !url.password().isEmpty())
        return {};
    if (url.host() == QUrl(QStringLiteral(TESSARON_WEBSITE)).host()) {
        QUrl own = url;
        own.setPath(QLatin1Char('/') + siteLanguage(languageID) + QStringLiteral("/about/"));
        return own;
    }
    return url;
}

QUrl WorkspaceAboutView::feedbackURL(const QString &configured, const QString &languageID) {
    const QUrl support = supportPageURL(configured, languageID);
    if (support.isValid()) return support;
    if (!websiteRoot(languageID).isValid()) return {};
    return websiteRoot(languageID).resolved(QUrl(QStringLiteral("about/")));
}

QUrl WorkspaceAboutView::privacyURL(const QString &languageID) {
    if (!websiteRoot(languageID).isValid()) return {};
    return websiteRoot(languageID).resolved(QUrl(QStringLiteral("privacy/")));
}

QString WorkspaceAboutView::versionDescription(const QString &version, const QString &build, const QString &system) {
    return QStringLiteral("Tessaron ") + version + QStringLiteral(" (") + build + QStringLiteral(")\n") + system;
}

QString WorkspaceAboutView::version() {
    const QString v = infoString("CFBundleShortVersionString");
    return v.isEmpty() ? L10n::shell(ShellUIKey::shared_shell_sidebar_development) : v;
}

QString WorkspaceAboutView::build() {
    const QString b = infoString("CFBundleVersion");
    return b.isEmpty() ? L10n::shell(ShellUIKey::about_localBuild) : b;
}

WorkspaceAboutView::WorkspaceAboutView(std::function<QWidget *()> makeUpdateSection, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("workspace.about"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    page->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(page);
    centre->addStretch();
    auto *columnHolder = new QWidget(page);
    columnHolder->setMaximumWidth(480);
    auto *column = new QVBoxLayout(columnHolder);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    centre->addWidget(columnHolder, 1);
    centre->addStretch();
    scroll->setWidget(page);
    page->setAutoFillBackground(false); // setWidget turned it on

    auto *icon = new BrandIcon(64, columnHolder);
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto *names = new QVBoxLayout();
    names->setSpacing(6);
    auto *name = new QLabel(QStringLiteral("Tessaron"), columnHolder);
    name->setFont(AppFonts::pageTitle());
    name->setAlignment(Qt::AlignHCenter);
    names->addWidget(name);
    QLabel *detail = makeLabel(L10n::shell(ShellUIKey::shared_shell_page_aboutDetail), AppFonts::body(), columnHolder,
                               {.tone = TextTone::secondary, .wraps = true});
    detail->setAlignment(Qt::AlignHCenter);
    names->addWidget(detail);
    column->addLayout(names);

    auto *versionBlock = new QVBoxLayout();
    versionBlock->setSpacing(8);
    auto *versionLabel = new QLabel(L10n::shell(ShellUIKey::about_versionLabel, {version()}), columnHolder);
    versionLabel->setObjectName(QStringLiteral("workspace.about.version"));
    versionLabel->setFont(AppFonts::caption());
    versionLabel->setAlignment(Qt::AlignHCenter);
    versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionBlock->addWidget(versionLabel);
    copy_ = linkButton(L10n::shell(ShellUIKey::about_copyVersion), columnHolder);
    copy_->setObjectName(QStringLiteral("workspace.about.copyVersion"));
    connect(copy_, &QPushButton::clicked, this, &WorkspaceAboutView::copyVersion);
    versionBlock->addWidget(copy_, 0, Qt::AlignHCenter);
    column->addLayout(versionBlock);

    // The software-update section belongs to a later area; the application hands it over.
    if (makeUpdateSection)
        if (QWidget *updates = makeUpdateSection()) {
            updates->setParent(columnHolder);
            column->addWidget(updates);
        }

    const QString language = L10n::languageID();
    const QString configured = infoString("TessaronSupportURL");
    auto *links = new LinkRow(columnHolder);
    const std::pair<QString, QUrl> targets[] = {
        {L10n::settings(SettingsUIKey::compact_website), websiteRoot(language)},
        {L10n::settings(SettingsUIKey::polish_feedback), feedbackURL(configured, language)},
        {L10n::settings(SettingsUIKey::analytics_fullPrivacyPolicy), privacyURL(language)},
    };
    for (const auto &[text, url] : targets) {
        if (!url.isValid()) continue; // no address is known for it
        QPushButton *b = linkButton(text, links);
        b->setToolTip(url.toString());
        connect(b, &QPushButton::clicked, this, [url = url] { QDesktopServices::openUrl(url); });
        links->add(b);
    }
    column->addWidget(links);

    QLabel *license = makeLabel(L10n::shell(ShellUIKey::about_projectLicense), AppFonts::caption(), columnHolder,
                                {.tone = TextTone::secondary, .wraps = true});
    license->setObjectName(QStringLiteral("workspace.about.license"));
    license->setAlignment(Qt::AlignHCenter);
    column->addWidget(license);

    // The notices ship in the application's own resource bundle, where the resource check looks too.
    const QString thirdParty = platform::resourcePath(QString::fromLatin1(kThirdPartyNoticesFolder));
    if (QFileInfo(thirdParty).isDir()) {
        QPushButton *licenses = linkButton(L10n::shell(ShellUIKey::about_licensesAction), columnHolder);
        licenses->setObjectName(QStringLiteral("workspace.about.licenses"));
        connect(licenses, &QPushButton::clicked, this,
                [thirdParty] { QDesktopServices::openUrl(QUrl::fromLocalFile(thirdParty)); });
        column->addWidget(licenses, 0, Qt::AlignHCenter);
    }
    column->addStretch();
}

void WorkspaceAboutView::copyVersion() {
    const QString system = QStringLiteral("Linux ") + QSysInfo::kernelVersion() + QStringLiteral(" (") +
                           QSysInfo::prettyProductName() + ')';
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(versionDescription(version(), build(), system));
    copied_ = true;
    copy_->setText(L10n::shell(ShellUIKey::shared_ai_chat_copied));
}

void WorkspaceAboutView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), WorkspaceTheme::current(ThemeColor::canvas));
}

} // namespace tessaron
