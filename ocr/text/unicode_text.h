#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace tessaron::unicode {

// Text helpers on ICU: user-perceived characters, scalar properties,
// normalisation and regular expressions.

QStringList graphemes(const QString &text);
int graphemeCount(const QString &text);
QString firstGraphemes(const QString &text, int count);

char32_t firstScalar(const QString &text);
std::u32string scalars(const QString &text);

bool isNumeric(char32_t c);    // any Unicode numeric type
bool isLetter(char32_t c);     // general category L*
bool isAlphabetic(char32_t c); // Alphabetic property
bool isWhiteSpace(char32_t c); // White_Space property
bool isSpaceOrTab(char32_t c); // space separators and tab
bool isCurrency(char32_t c);   // general category Sc

// Trims white space and line breaks at both ends.
QString trimmed(const QString &text);
// Trims only spaces (space separators) and tabs at both ends.
QString trimmedSpaces(const QString &text);

QString nfkc(const QString &text);
QString lowercased(const QString &text); // root locale

// A compiled ICU regular expression, searched anywhere in the text.
class Regex {
  public:
    explicit Regex(const QString &pattern);
    ~Regex();
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;
    bool search(const QString &text) const;
    bool isValid() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Escapes text for literal use inside an ICU pattern.
QString escapePattern(const QString &text);

} // namespace tessaron::unicode
