#pragma once

// A long web page made by the test (headings, paragraphs, a fixed header
// bar, an image, a table) shown by Debian's chromium on the test display,
// and chromium's own full-height picture of it. Chromium is not something CI
// installs: tests that need it skip when /usr/bin/chromium is absent.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QProcess;
class QTemporaryDir;

namespace tessaron::testing {

struct LongPage {
    static constexpr QRgb bar = 0xff1d3557;        // the fixed header bar
    static constexpr QRgb background = 0xfffbfaf7; // the page
    static constexpr int barHeight = 56;
};

QString chromiumPath();
bool chromiumAvailable();
// Writes the page, `sections` screens or so long, into `dir`; returns its path.
QString writeLongPage(const QString &dir, int sections);
// Chromium's headless screenshot of the whole page, `width` wide and as tall
// as the page; null on failure.
QImage pageReference(const QString &page, int width, const QString &workDir);

// The page in an application-mode window whose content area is `size`,
// placed at `origin`. The browser it started ends with this object.
class BrowserWindow {
  public:
    BrowserWindow(const QString &page, const QPoint &origin, const QSize &size, const QString &workDir);
    ~BrowserWindow();
    BrowserWindow(const BrowserWindow &) = delete;
    BrowserWindow &operator=(const BrowserWindow &) = delete;

    qint64 pid() const;
    // Where the page shows on the screen once it is painted, scrolled to the
    // top: found by its fixed bar. Nothing after `ms`.
    std::optional<QRect> waitForViewport(int ms = 30'000) const;

  private:
    std::unique_ptr<QTemporaryDir> temp_; // chromium's temporary folder
    std::unique_ptr<QProcess> process_;
    qint64 group_ = 0;
};

// What the page's title tells of the wheel once it has turned there: the
// turns that reached the page, the scrolls that ended (their last step
// painted), whether the page was at its end when the last turn came.
struct PageScrolling {
    int turns = 0;
    int ends = 0;
    bool atEnd = false;
};
PageScrolling pageScrolling(const QString &title);

// The page area in a grab of the screen (the page scrolled to the top).
std::optional<QRect> findViewport(const QImage &screen);
// Share of pixels whose channels differ by more than `tolerance`; 1 when the sizes differ.
double mismatchShare(const QImage &a, const QImage &b, int tolerance);
// Rows of the image, from the top, whose first pixels are the bar's colour.
int barRowsAtTop(const QImage &image);
// Rows anywhere in the image whose first pixels are the bar's colour.
int barRows(const QImage &image);

} // namespace tessaron::testing
