#include "controls/save_file_panel.h"

#include "controls/window_front.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace tessaron {

namespace {

// "*.png" gives "png"; none for a pattern that is no plain suffix.
QString suffixOf(const platform::SaveFileQuestion &question) {
    const QString first = question.patterns.value(0);
    if (!first.startsWith(QLatin1String("*.")) || first.size() < 3) return {};
    const QString suffix = first.mid(2);
    return suffix.contains(QLatin1Char('*')) ? QString() : suffix;
}

} // namespace

void askWhereToSaveInOwnDialog(const platform::SaveFileQuestion &question,
                               std::function<void(const QString &path)> done, const QString &objectName) {
    auto *dialog = new QFileDialog(nullptr, question.title);
    if (!objectName.isEmpty()) dialog->setObjectName(objectName);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!question.patterns.isEmpty())
        dialog->setNameFilter(question.filterName + QStringLiteral(" (") + question.patterns.join(QLatin1Char(' ')) +
                              QLatin1Char(')'));
    dialog->setDefaultSuffix(suffixOf(question));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!question.folder.isEmpty()) dialog->setDirectory(question.folder);
    if (!question.name.isEmpty()) dialog->selectFile(question.name);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        done(result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString());
    });
    dialog->open();
    // Opened from a panel that takes no keyboard (a pin, the capture's
    // overlay): the dialog takes it at once, its name field first.
    bringWindowToFront(dialog);
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        name->setFocus(Qt::ActiveWindowFocusReason);
        name->selectAll();
    }
}

void askWhereToSave(const platform::SaveFileQuestion &question, std::function<void(const QString &path)> done,
                    const QString &objectName) {
    if (!platform::desktopChoosesFiles()) return askWhereToSaveInOwnDialog(question, std::move(done), objectName);
    platform::chooseSaveFileThroughPortal(
        question, [question, done, objectName](platform::FileChoice choice, const QString &path) {
            switch (choice) {
            case platform::FileChoice::chosen: {
                const QString suffix = suffixOf(question);
                done(!suffix.isEmpty() && QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + suffix : path);
                return;
            }
            case platform::FileChoice::cancelled:
                done(QString());
                return;
            case platform::FileChoice::unavailable:
                askWhereToSaveInOwnDialog(question, done, objectName);
                return;
            }
        });
}

} // namespace tessaron
