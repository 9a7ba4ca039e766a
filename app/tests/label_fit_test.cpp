// Every page of the workspace window, its settings tabs, the About page and
// the onboarding window at their default sizes on a real X server: a visible
// label or button whose text does not fit its box (cut, squashed, or shortened
// with "…" and no tooltip) fails. Runs in English and again in Chinese, whose
// texts wrap differently; each page is saved as a screenshot beside the test.
#include "app/card_windows.h"
#include "app/workspace_window.h"
#include "app/app_delegate.h"
#include "app/app_launch.h"
#include "app/knowledge_pages.h"
#include "app/page_content.h"
#include "app/ocr_integration.h"
#include "app/tests/display_environment.h"
#include "cards/capture_card_controller.h"
#include "cards/window/capture_card_model.h"
#include "knowledge_pages/browser/knowledge_library_view.h"
#include "localization/l10n.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/localized_text.h"
#include "ocr/results/result_panel.h"
#include "settings/onboarding/onboarding_window.h"
#include "tests/support/xvfb.h"
#include "controls/workspace_page.h"
#include "workspace/workspace_window_controller.h"
#include "tests/support/wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

template <typename Pred> bool waitFor(Pred pred, int ms = 8000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

// Catalogue texts that end in "…" themselves ("Processing…"): not shortened.
bool isCatalogueEllipsis(const QString &text) {
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> out;
        const QDir folder(L10n::strings().folder());
        for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = table.begin(); it != table.end(); ++it) {
                const QString value = it.value().toString();
                if (!value.endsWith(QChar(0x2026))) continue;
                QStringList pieces;
                for (const QString &piece : value.split(QRegularExpression(QStringLiteral(R"(%(\d+\$)?@)"))))
                    pieces << QRegularExpression::escape(piece);
                const QString pattern = pieces.join(QStringLiteral(".*"));
                out.emplace_back(QRegularExpression::anchoredPattern(pattern));
            }
        }
        return out;
    }();
    for (const QRegularExpression &p : patterns)
        if (p.match(text).hasMatch()) return true;
    return false;
}

QString plain(const QLabel *label) {
    if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())) return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The part of a widget the user can see: inside every ancestor up to the window.
bool shownToUser(const QWidget *widget, const QWidget *window) {
    if (!widget->isVisibleTo(window) || widget->visibleRegion().isEmpty()) return false;
    return true;
}

QString pathOf(const QWidget *w) {
    QStringList parts;
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        parts.prepend(p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className()) : p->objectName());
        if (parts.size() > 4) break;
    }
    return parts.join(QLatin1Char('/'));
}

// The faults of one window as it is now: one line per label or button.
QStringList faultsOf(QWidget *window) {
    QStringList faults;
    const auto report = [&](const QWidget *w, const QString &text, const QString &why) {
        faults << QStringLiteral("%1 \"%2\": %3").arg(pathOf(w), text.left(80), why);
    };
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!shownToUser(label, window)) continue;
        const QString text = plain(label).trimmed();
        if (text.isEmpty()) continue;
        const QRect box = label->contentsRect();
        const int line = label->fontMetrics().height();
        if (box.height() < line - 2) {
            report(label, text, QStringLiteral("squashed to %1×%2").arg(box.width()).arg(box.height()));
            continue;
        }
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + 2)
                report(label, text, QStringLiteral("needs %1 px of height, has %2").arg(needed).arg(label->height()));
        } else {
            const QSize needed = label->sizeHint();
            if (needed.width() > label->width() + 2)
                report(label, text,
                       QStringLiteral("needs %1 px of width, has %2").arg(needed.width()).arg(label->width()));
            else if (needed.height() > label->height() + 2)
                report(label, text,
                       QStringLiteral("needs %1 px of height, has %2").arg(needed.height()).arg(label->height()));
        }
        if (text.endsWith(QChar(0x2026)) && label->toolTip().isEmpty() && !isCatalogueEllipsis(text))
            report(label, text, QStringLiteral("shortened without a tooltip"));
    }
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (!qobject_cast<QPushButton *>(button) && !qobject_cast<QCheckBox *>(button) &&
            !qobject_cast<QRadioButton *>(button))
            continue;
        if (!shownToUser(button, window) || button->text().trimmed().isEmpty()) continue;
        // The text itself against the button's width (a style's minimum
        // button width is no fault of the text).
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + icon;
        if (needed > button->width() + 2 && button->toolTip().isEmpty())
            report(button, button->text(),
                   QStringLiteral("needs %1 px of width, has %2").arg(needed).arg(button->width()));
    }
    return faults;
}

QString shotPath(const QString &name) {
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots/labels-") + L10n::languageID();
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Checks the window now and once per tab of every tab widget shown in it.
void checkWindow(QWidget *window, const QString &name, QStringList &faults) {
    settle(400);
    tessaron::testing::display()->screenshot(shotPath(name));
    // Qt's own rendering too: a window mapped over another one may still be
    // black in the server's picture when no compositor runs.
    window->grab().save(shotPath(name + QStringLiteral("-widget")));
    for (const QString &fault : faultsOf(window)) faults << name + QStringLiteral(": ") + fault;
    for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
        if (!shownToUser(tabs, window)) continue;
        const int current = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (i == current) continue;
            tabs->setCurrentIndex(i);
            settle(300);
            const QString tabName = name + QStringLiteral("-tab") + QString::number(i);
            tessaron::testing::display()->screenshot(shotPath(tabName));
            for (const QString &fault : faultsOf(window)) faults << tabName + QStringLiteral(": ") + fault;
        }
        tabs->setCurrentIndex(current);
    }
}

#define REQUIRE_DISPLAY()                                                                                              \
    if (!tessaron::testing::display()) GTEST_SKIP() << "Xvfb not available"

} // namespace

TEST(LabelFit, EveryPageAndWindowAtItsDefaultSize) {
    REQUIRE_DISPLAY();
    auto delegate = std::make_unique<AppDelegate>(QStringList{QStringLiteral("tessaron")});
    installApplicationServices(); // every page and sheet as the application has them
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    QStringList faults;

    WorkspaceWindowController &workspace = workspaceWindow();
    for (WorkspacePage page : WorkspacePages::allCases()) {
        if (page == WorkspacePage::about) continue; // opened below, as the menu does
        workspace.show(page);
        // A page the window hands elsewhere (the studio opens its own
        // window) shows whatever it shows instead; that is checked too.
        waitFor([&] { return workspace.window()->isVisible() && workspace.currentPage() == page; }, 3000);
        checkWindow(workspace.window(), QStringLiteral("page-") + WorkspacePages::caseName(page), faults);
        if (page != WorkspacePage::chat) continue;
        // The chat's add menu, through its button.
        auto *add = workspace.window()->findChild<QAbstractButton *>(QStringLiteral("chat.addContext"));
        ASSERT_TRUE(add);
        add->click();
        QWidget *menu = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("chat.addMenu") && w->isVisible()) menu = w;
            return menu != nullptr;
        }));
        checkWindow(menu, QStringLiteral("chat-add-menu"), faults);
        menu->close();
    }
    workspace.showAbout();
    checkWindow(workspace.window(), QStringLiteral("page-about"), faults);
    workspace.window()->hide();

    OnboardingWindowController &onboarding = onboardingWindow();
    onboarding.showSetup();
    ASSERT_TRUE(waitFor([&] { return onboarding.isVisible(); }));
    checkWindow(onboarding.window(), QStringLiteral("onboarding-setup"), faults);
    onboarding.showWalkthrough();
    checkWindow(onboarding.window(), QStringLiteral("onboarding-walkthrough"), faults);
    // The AI connection sheet, through the walkthrough's own button.
    for (QPushButton *button : onboarding.window()->findChildren<QPushButton *>())
        if (button->text() == L10n::settings(SettingsUIKey::practice_configure)) button->click();
    QDialog *aiSheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        aiSheet = onboarding.window()->findChild<QDialog *>(QStringLiteral("onboarding.aiSheet"));
        return aiSheet && aiSheet->isVisible();
    }));
    checkWindow(aiSheet, QStringLiteral("onboarding-ai-sheet"), faults);
    aiSheet->reject();
    onboarding.window()->hide();

    // The knowledge sheets the library page opens: the trash and the note import.
    workspace.show(WorkspacePage::library);
    const KnowledgeLibraryServices library = knowledgeLibraryServices();
    const auto openDialog = [&](const std::function<void()> &open) -> QDialog * {
        const QList<QDialog *> before = workspace.window()->findChildren<QDialog *>();
        open();
        QDialog *shown = nullptr;
        waitFor([&] {
            for (QDialog *d : workspace.window()->findChildren<QDialog *>())
                if (!before.contains(d) && d->isVisible()) shown = d;
            return shown != nullptr;
        });
        return shown;
    };
    ASSERT_TRUE(library.showTrash && library.importFiles);
    QDialog *trash = openDialog([&] { library.showTrash(workspace.window()); });
    ASSERT_TRUE(trash);
    checkWindow(trash, QStringLiteral("sheet-trash"), faults);
    trash->reject();
    QTemporaryDir files;
    for (const char *name : {"Reading list.md", "Meeting notes from the quarterly planning session.txt"}) {
        QFile file(files.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# Heading\n\nA paragraph of text.\n");
    }
    QDialog *import = openDialog([&] {
        library.importFiles(workspace.window(),
                            {files.filePath(QStringLiteral("Reading list.md")),
                             files.filePath(QStringLiteral("Meeting notes from the quarterly planning session.txt"))});
    });
    ASSERT_TRUE(import);
    checkWindow(import, QStringLiteral("sheet-note-import"), faults);
    import->reject();
    workspace.window()->hide();

    // The OCR result window after a real recognition of a small screenshot.
    QImage shot(900, 260, QImage::Format_RGB32);
    shot.fill(Qt::white);
    {
        QPainter painter(&shot);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(28);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(30, 30, 840, 200), Qt::TextWordWrap,
                         QStringLiteral("Quarterly planning: review the open issues and the release notes."));
    }
    recognizeText(shot, OcrResultSource::workspaceHome);
    ResultPanel &result = ocrResultPanel();
    ASSERT_TRUE(waitFor(
        [&] {
            return result.recognitionState() == ResultPanel::RecognitionState::ready ||
                   result.recognitionState() == ResultPanel::RecognitionState::failed;
        },
        90'000));
    checkWindow(result.window(), QStringLiteral("ocr-result"), faults);
    result.closeWindow();

    // The card window with a knowledge card, then with a text card from a selection.
    CaptureCardDocument card;
    card.title = QStringLiteral("Tidal power");
    card.mode = CaptureCardMode::knowledge;
    card.series = CaptureCardSeries::manuscript;
    card.body = QStringLiteral("Tides rise and fall twice a day.");
    CaptureCardKnowledge knowledge;
    knowledge.summary = QStringLiteral("Tides are predictable.");
    knowledge.points = {{QStringLiteral("Turbines sit in narrow channels."), QStringLiteral("Tides rise and fall")}};
    card.knowledge = knowledge;
    CaptureCardController &cards = cardWindows();
    for (const char *name : {"card-knowledge", "card-text"}) {
        CaptureCardModel &model = cards.open(card);
        ASSERT_TRUE(waitFor([&] { return !model.rendering() && !model.preview().isNull(); }, 15000));
        checkWindow(cards.window(), QString::fromLatin1(name), faults);
        card.id = QUuid::createUuid();
        card.mode = CaptureCardMode::text;
        card.inputKind = CaptureCardInputKind::selection;
        card.series.reset();
    }
    cards.window()->close();

    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " texts do not fit:\n"
                                  << faults.join(QLatin1Char('\n')).toStdString();
}
