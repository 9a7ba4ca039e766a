#pragma once

// The about page: icon, name and tagline, the version with a button that
// copies a short version-and-system description, links to the product
// website, and the acknowledgements when the resources hold them.

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QPushButton;

namespace tessaron {

class WorkspaceAboutView : public QWidget {
    Q_OBJECT
  public:
    // `makeUpdateSection`: the software-update section (none: the page has none).
    explicit WorkspaceAboutView(std::function<QWidget *()> makeUpdateSection, QWidget *parent = nullptr);

    // "zh", "ja" or "en" for an interface language identifier.
    static QString siteLanguage(const QString &languageID);
    // The website's base address followed by the site language and a slash.
    static QUrl websiteRoot(const QString &languageID);
    // The configured support page (https, a host, no user or password; the
    // website's own host gets the site language's about page), else none.
    static QUrl supportPageURL(const QString &configured, const QString &languageID);
    static QUrl feedbackURL(const QString &configured, const QString &languageID);
    static QUrl privacyURL(const QString &languageID);
    // "Tessaron <version> (<build>)" and a line naming the system.
    static QString versionDescription(const QString &version, const QString &build, const QString &system);
    static QString version();
    static QString build();

    void copyVersion();
    bool copied() const { return copied_; }
    QPushButton *copyButton() const { return copy_; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QPushButton *copy_ = nullptr;
    bool copied_ = false;
};

} // namespace tessaron
