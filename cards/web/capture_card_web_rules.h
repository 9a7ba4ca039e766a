#pragma once

// What the off-screen browser of web cards may load: the admission test of a
// page address, and the content rules that block images, media, fonts and
// every request addressed to a local or private host by name or literal.
// Shared by the application and the tessaron-web-reader program.

#include <QJsonArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <optional>

namespace tessaron {

namespace CaptureCardWebRules {

inline constexpr qsizetype kMaxAddressBytes = 8192;

// http or https, no user name or password, a host, at most 8,192 bytes of
// UTF-8 as absolute text, and a host the public address policy accepts.
bool isAllowed(const QUrl &url, bool allowLoopback);
// Whether the address names a host on a private or local network (which is
// why isAllowed refuses it).
bool isPrivateHost(const QUrl &url, bool allowLoopback);

// The rule list as JSON: rule 1 blocks images, media and fonts; without
// loopback sixteen more block local and private hosts.
QJsonArray makeRuleList(bool allowLoopback);
QString ruleListIdentifier(bool allowLoopback);

enum class Resource { document, image, media, font, other };

// A rule list ready to test requests against; each rule's url-filter is a
// regular expression over the request's absolute address.
class RuleList {
  public:
    // Rules whose filter does not compile are refused: nullopt.
    static std::optional<RuleList> compile(const QJsonArray &rules);
    bool blocks(const QUrl &url, Resource resource) const;
    qsizetype size() const { return rules_.size(); }

  private:
    struct Rule {
        QRegularExpression filter;
        QList<Resource> resources; // empty: every kind
    };
    QList<Rule> rules_;
};

} // namespace CaptureCardWebRules

} // namespace tessaron
