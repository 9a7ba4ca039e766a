#pragma once

// A short static guide for the knowledge folder: three steps for working
// with notes and five recommended community plugins of the Obsidian note
// application, each linking to its public source repository.

#include <QDialog>
#include <QString>

#include <vector>

namespace tessaron {

class KnowledgePlaybookView : public QDialog {
    Q_OBJECT
  public:
    struct Plugin {
        QString title, hint, link;
    };

    explicit KnowledgePlaybookView(QWidget *parent = nullptr);
    const std::vector<Plugin> &plugins() const { return plugins_; }

  private:
    std::vector<Plugin> plugins_;
};

} // namespace tessaron
