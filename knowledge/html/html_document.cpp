#include "knowledge/html/html_document.h"

#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include "core/child_process.h"
#include "knowledge/html/html_tree_wire.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tessaron {

std::optional<QString> HtmlError::errorDescription() const {
    return L10n::knowledge(KnowledgeUIKey::import_unreadable);
}

namespace html {

bool isSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u == u'\t' || u == u'\n' || u == u'\f' || u == u'\r' || u == u' ') return true;
    if (u < 0x80) return false;
    const QChar::Category cat = c.category();
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

QString collapsedWhitespace(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (QChar c : text) {
        if (isSpace(c) || c.isSpace()) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out += u' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

} // namespace html

namespace {

bool isBlockTag(const QString &tag) {
    static const QSet<QString> blocks{"p",          "div",   "section", "article",    "main",    "header", "footer",
                                      "nav",        "aside", "figure",  "figcaption", "dl",      "dt",     "dd",
                                      "h1",         "h2",    "h3",      "h4",         "h5",      "h6",     "li",
                                      "ul",         "ol",    "table",   "tr",         "td",      "th",     "pre",
                                      "blockquote", "br",    "hr",      "title",      "caption", "form",   "body"};
    return blocks.contains(tag);
}

// --- selectors -------------------------------------------------------------

struct Compound {
    QString tag; // empty: any
    QList<std::pair<QString, std::optional<QString>>> attributes;
    QStringList ids;
    QStringList classes;
    QList<Compound> negations;

    bool matches(const HtmlNode &node) const {
        if (!node.isElement()) return false;
        if (!tag.isEmpty() && node.tag != tag) return false;
        for (const QString &id : ids)
            if (node.attribute(QStringLiteral("id")) != id) return false;
        for (const QString &c : classes)
            if (!node.hasClass(c)) return false;
        for (const auto &[name, value] : attributes) {
            if (!node.hasAttribute(name)) return false;
            if (value && node.attribute(name).compare(*value, Qt::CaseInsensitive) != 0) return false;
        }
        for (const Compound &n : negations)
            if (n.matches(node)) return false;
        return true;
    }
};

class SelectorParser {
  public:
    explicit SelectorParser(const QString &text) : s_(text) {}

    QList<Compound> group() {
        QList<Compound> result;
        for (;;) {
            skipSpaces();
            result.append(compound());
            skipSpaces();
            if (at_ == s_.size()) break;
            if (s_.at(at_) != u',') fail();
            ++at_;
        }
        return result;
    }

  private:
    [[noreturn]] void fail() const { throw HtmlError(QStringLiteral("unsupported selector: ") + s_); }
    void skipSpaces() {
        while (at_ < s_.size() && s_.at(at_).isSpace()) ++at_;
    }
    static bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'-' || c == u'_'; }
    QString ident() {
        const qsizetype from = at_;
        while (at_ < s_.size() && isIdentChar(s_.at(at_))) ++at_;
        if (at_ == from) fail();
        return s_.mid(from, at_ - from);
    }
    Compound compound() {
        Compound c;
        if (at_ < s_.size() && s_.at(at_) == u'*')
            ++at_;
        else if (at_ < s_.size() && isIdentChar(s_.at(at_)))
            c.tag = ident().toLower();
        bool any = !c.tag.isEmpty() || (at_ > 0 && s_.at(at_ - 1) == u'*');
        while (at_ < s_.size()) {
            const QChar ch = s_.at(at_);
            if (ch == u'#') {
                ++at_;
                c.ids.append(ident());
            } else if (ch == u'.') {
                ++at_;
                c.classes.append(ident());
            } else if (ch == u'[') {
                ++at_;
                skipSpaces();
                const QString name = ident().toLower();
                skipSpaces();
                std::optional<QString> value;
                if (at_ < s_.size() && s_.at(at_) == u'=') {
                    ++at_;
                    skipSpaces();
                    if (at_ < s_.size() && (s_.at(at_) == u'"' || s_.at(at_) == u'\'')) {
                        const QChar quote = s_.at(at_++);
                        const qsizetype end = s_.indexOf(quote, at_);
                        if (end < 0) fail();
                        value = s_.mid(at_, end - at_);
                        at_ = end + 1;
                    } else {
                        value = ident();
                    }
                    skipSpaces();
                }
                if (at_ >= s_.size() || s_.at(at_) != u']') fail();
                ++at_;
                c.attributes.append({name, value});
            } else if (s_.mid(at_, 5) == u":not(") {
                at_ += 5;
                skipSpaces();
                c.negations.append(compound());
                skipSpaces();
                if (at_ >= s_.size() || s_.at(at_) != u')') fail();
                ++at_;
            } else {
                break;
            }
            any = true;
        }
        if (!any) fail();
        return c;
    }

    QString s_;
    qsizetype at_ = 0;
};

html::TreeLimits treeLimits() {
    return {std::size_t(HtmlDocument::maximumNesting), std::size_t(HtmlDocument::maximumNodes),
            std::size_t(HtmlDocument::maximumAttributes)};
}

// Reads the tree the parser wrote, trusting none of it: a parser program
// that a page took over could write anything.
class WireReader {
  public:
    explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

    void read(std::deque<HtmlNode> &nodes, HtmlNode *document) {
        if (bytes_.substr(0, 4) != std::string_view(html::wireMagic, 4)) fail();
        at_ = 4;
        // Each open element with the number of children still to come.
        std::vector<std::pair<HtmlNode *, std::uint32_t>> open{{document, number()}};
        qsizetype count = 0;
        while (!open.empty()) {
            if (open.back().second == 0) {
                open.pop_back();
                continue;
            }
            --open.back().second;
            if (++count > HtmlDocument::maximumNodes) fail();
            nodes.emplace_back();
            HtmlNode *node = &nodes.back();
            node->parent = open.back().first;
            node->parent->children.push_back(node);
            switch (byte()) {
            case html::wireElement: {
                node->kind = HtmlNode::Element;
                node->tag = string().toLower();
                const std::uint32_t attributes = number();
                if (attributes > std::uint32_t(HtmlDocument::maximumAttributes)) fail();
                for (std::uint32_t a = 0; a < attributes; ++a) {
                    QString name = string().toLower();
                    node->attributes.append({std::move(name), string()});
                }
                const std::uint32_t children = number();
                if (children > bytes_.size() - at_) fail(); // every child takes a byte at least
                if (qsizetype(open.size()) > HtmlDocument::maximumNesting) fail();
                open.push_back({node, children});
                break;
            }
            case html::wireText:
                node->kind = HtmlNode::Text;
                node->text = string();
                break;
            case html::wireOther:
                node->kind = HtmlNode::Other;
                break;
            default:
                fail();
            }
        }
        if (at_ != bytes_.size()) fail();
    }

  private:
    [[noreturn]] static void fail() { throw HtmlError(QStringLiteral("the parser's tree is malformed")); }
    std::uint8_t byte() {
        if (at_ >= bytes_.size()) fail();
        return std::uint8_t(bytes_[at_++]);
    }
    std::uint32_t number() {
        if (bytes_.size() - at_ < 4) fail();
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(bytes_[at_ + std::size_t(i)]);
        at_ += 4;
        return v;
    }
    QString string() {
        const std::uint32_t size = number();
        if (size > bytes_.size() - at_) fail();
        const QString text = QString::fromUtf8(bytes_.data() + at_, qsizetype(size));
        at_ += size;
        return text;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
};

// The tree of a page above the in-process size, from the parser program.
std::string parsedByProgram(const QByteArray &utf8, const std::function<bool()> &isCancelled) {
    const QString program = HtmlDocument::parserProgram();
    if (program.isEmpty()) throw HtmlError(QStringLiteral("the HTML parser program is missing"));
    core::ChildProcessRequest request;
    request.program = program;
    request.arguments = [](const QString &folder) { return QStringList{folder + QStringLiteral("/page.html")}; };
    request.environment = [](const QString &folder) { return core::minimalChildEnvironment(folder); };
    request.inputFiles.insert(QStringLiteral("page.html"), utf8);
    request.outputFileName = QStringLiteral("tree");
    // The CPU limit inside ends the parser first; the deadline covers a
    // machine too busy to give it that time.
    request.timeoutMs = 60'000;
    request.memoryCeilingBytes = 1'073'741'824;
    request.outputLimitBytes = 3 * qint64(utf8.size()) + 64 * 1024 * 1024;
    request.pollIntervalMs = 20;
    request.terminationGraceMs = 50;
    request.isCancelled = isCancelled;
    request.sandbox = core::Sandbox{{QFileInfo(program).absolutePath()}};
    const core::ChildProcessResult result = core::runChildProcess(request);
    using Status = core::ChildProcessResult::Status;
    if (isCancelled && isCancelled() && result.status != Status::LaunchFailed) throw OperationCancelled();
    // The CPU limit ends the parser with SIGXCPU, its hard limit with
    // SIGKILL; inside the sandbox that reaches us as 128 + the signal.
    const auto endedByLimit = [](int signal) { return signal == SIGXCPU || signal == SIGKILL; };
    switch (result.status) {
    case Status::Exited:
        if (result.exitCode == 0) return result.output.toStdString();
        if (result.exitCode == 67 || (result.exitCode > 128 && endedByLimit(result.exitCode - 128)))
            throw NoteDocumentError(NoteDocumentError::tooLarge);
        throw HtmlError(QStringLiteral("the HTML could not be parsed"));
    case Status::Signaled:
        if (endedByLimit(result.signal)) throw NoteDocumentError(NoteDocumentError::tooLarge);
        throw HtmlError(QStringLiteral("the HTML parser died of signal %1").arg(result.signal));
    case Status::TimedOut:
    case Status::MemoryLimit:
    case Status::OutputLimit:
        throw NoteDocumentError(NoteDocumentError::tooLarge);
    case Status::Cancelled:
        throw OperationCancelled();
    case Status::LaunchFailed:
        break;
    }
    throw HtmlError(QStringLiteral("the HTML parser could not run: ") + result.message);
}

} // namespace

bool HtmlNode::hasAttribute(const QString &name) const {
    for (const auto &a : attributes)
        if (a.first == name) return true;
    return false;
}

QString HtmlNode::attribute(const QString &name) const {
    for (const auto &a : attributes)
        if (a.first == name) return a.second;
    return {};
}

void HtmlNode::setAttribute(const QString &name, const QString &value) {
    for (auto &a : attributes)
        if (a.first == name) {
            a.second = value;
            return;
        }
    attributes.append({name, value});
}

bool HtmlNode::hasClass(const QString &name) const {
    for (const QString &c : attribute(QStringLiteral("class")).simplified().split(u' ', Qt::SkipEmptyParts))
        if (c.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

std::vector<HtmlNode *> HtmlNode::elementChildren() const {
    std::vector<HtmlNode *> result;
    for (HtmlNode *child : children)
        if (child->isElement()) result.push_back(child);
    return result;
}

QString HtmlNode::textContent() const {
    QString raw;
    // Depth first without recursion; a block element's edges become spaces.
    std::vector<std::pair<const HtmlNode *, bool>> stack{{this, false}};
    while (!stack.empty()) {
        auto [node, leaving] = stack.back();
        stack.pop_back();
        if (node->kind == Text) {
            raw += node->text;
            continue;
        }
        const bool block = node->isElement() && isBlockTag(node->tag);
        if (leaving) {
            if (block) raw += u' ';
            continue;
        }
        if (block) raw += u' ';
        stack.push_back({node, true});
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back({*it, false});
    }
    return html::collapsedWhitespace(raw);
}

QString HtmlDocument::parserProgram() {
    const QString relative = QStringLiteral("Html/tessaron-html-parser");
    QStringList candidates{platform::resourcePath(relative)};
    // A program of the bundle that lives in a folder of the resources itself
    // (the web reader) finds its sibling folder.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!executable.isEmpty()) candidates << QFileInfo(executable).absolutePath() + QStringLiteral("/../") + relative;
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return info.canonicalFilePath();
    }
    return {};
}

HtmlDocument HtmlDocument::parse(const QString &text, const std::function<bool()> &isCancelled) {
    const QByteArray utf8 = text.toUtf8();
    if (isCancelled && isCancelled()) throw OperationCancelled();
    std::string tree;
    if (utf8.size() <= inProcessBytes) {
        switch (html::writeTree(utf8.constData(), std::size_t(utf8.size()), treeLimits(), tree)) {
        case html::WireStatus::written:
            break;
        case html::WireStatus::limitReached:
            throw NoteDocumentError(NoteDocumentError::tooLarge);
        case html::WireStatus::failed:
            throw HtmlError(QStringLiteral("the HTML could not be parsed"));
        }
    } else {
        tree = parsedByProgram(utf8, isCancelled);
    }

    HtmlDocument doc;
    doc.nodes_ = std::make_shared<std::deque<HtmlNode>>();
    std::deque<HtmlNode> &nodes = *doc.nodes_;
    nodes.emplace_back();
    doc.document_ = &nodes.back();
    doc.document_->kind = HtmlNode::Document;
    WireReader(tree).read(nodes, doc.document_);
    return doc;
}

HtmlNode *HtmlDocument::body() const {
    for (HtmlNode *html : document_->children) {
        if (!html->isElement() || html->tag != u"html") continue;
        for (HtmlNode *child : html->children)
            if (child->isElement() && child->tag == u"body") return child;
    }
    return nullptr;
}

QString HtmlDocument::title() const {
    const std::vector<HtmlNode *> titles = select(document_, QStringLiteral("title"));
    return titles.empty() ? QString() : titles.front()->textContent();
}

std::vector<HtmlNode *> HtmlDocument::select(const HtmlNode *scope, const QString &selectors) {
    const QList<Compound> group = SelectorParser(selectors).group();
    std::vector<HtmlNode *> result;
    std::vector<HtmlNode *> stack{const_cast<HtmlNode *>(scope)};
    while (!stack.empty()) {
        HtmlNode *node = stack.back();
        stack.pop_back();
        for (const Compound &c : group)
            if (c.matches(*node)) {
                result.push_back(node);
                break;
            }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
    }
    return result;
}

void HtmlDocument::remove(HtmlNode *node) {
    if (!node || !node->parent) return;
    auto &siblings = node->parent->children;
    std::erase(siblings, node);
    node->parent = nullptr;
}

void HtmlDocument::remove(const std::vector<HtmlNode *> &nodes) {
    std::unordered_set<const HtmlNode *> gone;
    std::vector<HtmlNode *> parents;
    for (HtmlNode *node : nodes) {
        if (!node || !node->parent || !gone.insert(node).second) continue;
        parents.push_back(node->parent);
    }
    std::unordered_set<const HtmlNode *> done;
    for (HtmlNode *parent : parents) {
        if (!done.insert(parent).second) continue;
        std::erase_if(parent->children, [&](HtmlNode *child) {
            if (!gone.contains(child)) return false;
            child->parent = nullptr;
            return true;
        });
    }
}

QString HtmlDocument::text(const std::vector<HtmlNode *> &elements) {
    QStringList parts;
    for (const HtmlNode *e : elements) {
        const QString t = e->textContent();
        if (!t.isEmpty()) parts.append(t);
    }
    return parts.join(u' ');
}

} // namespace tessaron
