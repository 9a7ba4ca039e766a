#include "settings/pages/guide_settings_view.h"

#include "core/notification_center.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "settings/settings_blocks.h"
#include "controls/app_notification.h"
#include "shortcuts/app_shortcut.h"
#include "appearance/shared_view_styles.h"
#include "shortcuts/shortcut_store.h"
#include "appearance/theme.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaron {

namespace {

QString s(SettingsUIKey key) {
    return L10n::settings(key);
}

// A fixed key combination in the desktop's own spelling.
QString keys(QKeyCombination combination) {
    return QKeySequence(combination).toString(QKeySequence::NativeText);
}

// A key's text on a softly filled, rounded cap.
class Keycap : public QLabel {
  public:
    Keycap(const QString &text, QWidget *parent) : QLabel(text, parent) {
        setObjectName(QStringLiteral("guide.keycap"));
        setFont(AppFonts::code());
        setContentsMargins(9, 5, 9, 5);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, SettingsStyle::secondaryText());
        setPalette(pal);
    }

  protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.1f * 0.35f); // the quaternary label colour, faded
        p.fillPath(path, fill);
        QColor border = palette().color(QPalette::Text);
        border.setAlphaF(0.07f);
        p.setPen(QPen(border, 1));
        p.drawPath(path);
        p.end();
        QLabel::paintEvent(event);
    }
};

// One folded section on the panel colour.
class GuideSection : public QWidget {
  public:
    GuideSection(const QString &title, QWidget *content, QWidget *parent) : QWidget(parent) {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto *inset = new QWidget();
        auto *padding = new QVBoxLayout(inset);
        padding->setContentsMargins(12, 0, 12, 12);
        padding->setSpacing(0);
        padding->addWidget(content);
        disclosure_ = new FullRowDisclosure(title, inset, 12, 46, this);
        disclosure_->setFont(AppFonts::body());
        column->addWidget(disclosure_);
    }
    FullRowDisclosure *disclosure() const { return disclosure_; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(path, SettingsStyle::panel());
    }

  private:
    FullRowDisclosure *disclosure_;
};

// The practice card's faint accent background.
class PracticeCard : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        QColor accent = WorkspaceTheme::current(ThemeColor::accent);
        accent.setAlphaF(0.05f);
        p.fillPath(path, accent);
    }
};

// The rows of one section.
class Rows {
  public:
    explicit Rows(QWidget *holder) : holder_(holder), column_(new QVBoxLayout(holder)) {
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(0);
    }
    void key(const QString &title, const QString &keys) {
        auto *row = new QWidget(holder_);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 10, 16, 10);
        line->setSpacing(0);
        auto *label = new QLabel(title, row);
        label->setFont(AppFonts::caption());
        label->setWordWrap(true);
        line->addWidget(label, 1);
        line->addSpacing(12);
        line->addWidget(new Keycap(keys, row), 0, Qt::AlignVCenter);
        column_->addWidget(row);
    }
    void detail(const QString &title, const QString &detail) {
        auto *row = new SettingsDetailRow(title, detail, holder_);
        row->setContentsMargins(12, 12, 12, 12);
        column_->addWidget(row);
    }
    void divider() { column_->addWidget(SettingsDivider::row(holder_)); }
    void add(QWidget *widget) { column_->addWidget(widget); }

  private:
    QWidget *holder_;
    QVBoxLayout *column_;
};

} // namespace

QString GuideSettingsView::chordText(const ShortcutStore &store, AppShortcut action) {
    const auto &overrides = store.configuration().overrides;
    const auto found = overrides.find(rawValue(action));
    if (found != overrides.end())
        return found->chord ? found->chord->displayText() : s(SettingsUIKey::shortcuts_disabled);
    // These actions have the same chord under every preset.
    return defaultChord(action, QString()).displayText();
}

GuideSettingsView::GuideSettingsView(ShortcutStore &store, const GuideServices &services, QWidget *parent)
    : QWidget(parent), store_(store), services_(services) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // The page follows the shortcut store: a changed chord shows at once.
    connect(&store_, &ShortcutStore::configurationChanged, this, &GuideSettingsView::rebuild);
    rebuild();
}

void GuideSettingsView::rebuild() {
    if (content_) {
        column_->removeWidget(content_);
        delete content_;
    }
    content_ = new QWidget(this);
    auto *page = new QVBoxLayout(content_);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(12);

    auto *card = new PracticeCard(content_);
    // Its own height whatever the page below asks: the title and the line
    // under it are never squeezed.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(12, 12, 12, 12);
    cardRow->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = new QLabel(s(SettingsUIKey::practice_title), card);
    title->setFont(AppFonts::emphasis());
    texts->addWidget(title);
    texts->addWidget(makeLabel(s(SettingsUIKey::practice_reminder), AppFonts::caption(), card,
                               {.tone = TextTone::secondary, .wraps = true, .selectable = true}));
    cardRow->addLayout(texts, 1);
    // Each button hands its request to the services the application installed.
    const auto serviceButton = [this](const QString &text, const QString &name, QWidget *parent,
                                      std::function<void()> request) {
        auto *button = new QPushButton(text, parent);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, std::move(request));
        return button;
    };
    cardRow->addWidget(serviceButton(s(SettingsUIKey::practice_reopen), QStringLiteral("guide.practice"), card, [this] {
        if (services_.showPractice) services_.showPractice();
    }));
    cardRow->addWidget(
        serviceButton(s(SettingsUIKey::journey_watch), QStringLiteral("guide.walkthrough"), card, [this] {
            if (services_.showOnboarding) services_.showOnboarding();
            if (services_.showWalkthrough) services_.showWalkthrough();
        }));
    page->addWidget(card);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(
        serviceButton(s(SettingsUIKey::onboarding_reopen), QStringLiteral("guide.onboarding"), content_, [this] {
            if (services_.showOnboarding) services_.showOnboarding();
        }));
    buttons->addWidget(
        serviceButton(s(SettingsUIKey::shortcuts_customize), QStringLiteral("guide.shortcuts"), content_, [this] {
            if (services_.showShortcuts) services_.showShortcuts();
        }));
    buttons->addStretch(1);
    page->addLayout(buttons);

    auto section = [&](const QString &heading, const std::function<void(Rows &)> &fill) {
        auto *holder = new QWidget();
        Rows rows(holder);
        fill(rows);
        page->addWidget(new GuideSection(heading, holder, content_));
    };
    auto chord = [this](AppShortcut action) { return chordText(store_, action); };

    section(s(SettingsUIKey::guide_annotate), [&](Rows &r) {
        r.key(s(SettingsUIKey::guide_copy), keys(Qt::Key_Return) + QStringLiteral(" / ") + keys(Qt::CTRL | Qt::Key_C));
        r.divider();
        r.key(s(SettingsUIKey::guide_pinSave),
              chord(AppShortcut::capturePin) + QStringLiteral(" / ") + keys(Qt::CTRL | Qt::Key_S));
        r.divider();
        r.key(s(SettingsUIKey::guide_record), chord(AppShortcut::captureRecord));
        r.key(s(SettingsUIKey::guide_cancel), s(SettingsUIKey::guide_cancelKeys));
        r.divider();
        r.key(s(SettingsUIKey::guide_ocrCopy), chord(AppShortcut::captureOCR));
        r.divider();
        r.key(s(SettingsUIKey::guide_history),
              keys(Qt::CTRL | Qt::Key_Z) + QStringLiteral(" / ") + keys(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        r.divider();
        r.detail(s(SettingsUIKey::guide_selection), s(SettingsUIKey::guide_selectionDetail));
        r.divider();
        r.detail(s(SettingsUIKey::guide_text), s(SettingsUIKey::guide_textDetail));
        r.divider();
        r.key(s(SettingsUIKey::shortcuts_textTool), chord(AppShortcut::textTool));
        r.key(s(SettingsUIKey::shortcuts_pixelColor), chord(AppShortcut::pixelColor));
        r.key(s(SettingsUIKey::shortcuts_pixelInspector), chord(AppShortcut::pixelInspector));
        r.key(s(SettingsUIKey::shortcuts_applyPixelColor), chord(AppShortcut::applyPixelColor));
        r.key(s(SettingsUIKey::shortcuts_captureAsk), chord(AppShortcut::captureAsk));
        r.detail(s(SettingsUIKey::guide_tools), s(SettingsUIKey::guide_toolsDetail));
    });
    section(s(SettingsUIKey::guide_scroll), [&](Rows &r) {
        r.detail(s(SettingsUIKey::guide_scrollSteps), s(SettingsUIKey::guide_scrollDetail));
        r.divider();
        r.detail(s(SettingsUIKey::guide_capacity), s(SettingsUIKey::guide_capacityDetail));
    });
    section(s(SettingsUIKey::guide_pins), [&](Rows &r) {
        r.key(s(SettingsUIKey::guide_zoomOpacity), s(SettingsUIKey::guide_scrollKeys));
        r.divider();
        r.key(s(SettingsUIKey::guide_collapse), chord(AppShortcut::pinCollapse));
        r.divider();
        r.key(s(SettingsUIKey::guide_lockSize),
              chord(AppShortcut::pinLock) + QStringLiteral(" / ") + chord(AppShortcut::pinSize));
        r.divider();
        r.detail(s(SettingsUIKey::guide_more), s(SettingsUIKey::guide_moreDetail));
    });
    section(s(SettingsUIKey::capture_watermarkRecord), [&](Rows &r) {
        r.detail(s(SettingsUIKey::guide_record), s(SettingsUIKey::capture_watermarkRecordDetail));
    });
    section(L10n::knowledge(KnowledgeUIKey::shared_settings_page_knowledge), [&](Rows &r) {
        r.detail(L10n::knowledge(KnowledgeUIKey::settings_ownership),
                 L10n::knowledge(KnowledgeUIKey::settings_workflow));
        r.detail(L10n::knowledge(KnowledgeUIKey::settings_standard),
                 L10n::knowledge(KnowledgeUIKey::settings_searchHint));
    });
    section(s(SettingsUIKey::menubar_title), [&](Rows &r) {
        r.detail(s(SettingsUIKey::menubar_resident), s(SettingsUIKey::menubar_detail));
        auto *holder = new QWidget();
        auto *line = new QHBoxLayout(holder);
        line->setContentsMargins(12, 12, 12, 12);
        auto *locate = new QPushButton(s(SettingsUIKey::menubar_locate), holder);
        locate->setObjectName(QStringLiteral("guide.locateMenuBar"));
        connect(locate, &QPushButton::clicked, this,
                [] { core::NotificationCenter::defaultCenter().post(AppNotification::revealMenuBar()); });
        line->addWidget(locate);
        line->addStretch(1);
        r.add(holder);
    });
    if (services_.makeSupportView)
        section(s(SettingsUIKey::compact_troubleshooting), [&](Rows &r) {
            auto *holder = new QWidget();
            auto *padding = new QVBoxLayout(holder);
            padding->setContentsMargins(0, 8, 0, 0);
            padding->addWidget(services_.makeSupportView(holder));
            r.add(holder);
        });
    // Full width of the settings page column it is placed in.
    column_->addWidget(content_);
}

QList<FullRowDisclosure *> GuideSettingsView::sections() const {
    return content_->findChildren<FullRowDisclosure *>();
}

QPushButton *GuideSettingsView::button(const QString &objectName) const {
    return content_->findChild<QPushButton *>(objectName);
}

QStringList GuideSettingsView::keycaps() const {
    QStringList texts;
    for (QLabel *label : content_->findChildren<QLabel *>(QStringLiteral("guide.keycap"))) texts << label->text();
    return texts;
}

} // namespace tessaron
