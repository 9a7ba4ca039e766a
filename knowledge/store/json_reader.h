#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

namespace tessaron {

// A strict pull reader over JSON text for the stored records, which reads
// thousands of items without building a document tree. Every malformed input
// throws core::JsonError(Malformed); nesting deeper than 256 levels is refused.
class JsonReader {
  public:
    explicit JsonReader(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

    enum class Type { Null, Bool, Number, String, Array, Object };
    Type peek();

    // Objects: beginObject(), then nextKey() until it returns false.
    void beginObject();
    bool nextKey(QByteArrayView &key);
    // Arrays: beginArray(), then nextElement() before each element.
    void beginArray();
    bool nextElement();

    QString string();
    // A string in 8-4-4-4-12 hexadecimal form (either letter case), read
    // without making a QString; throws JsonError(BadValue) for another string.
    QUuid uuid();
    double number();
    qint64 integer(); // a number holding an integer of at most 2^53
    bool boolean();
    bool null(); // consumes a null and says so, or leaves anything else
    void skipValue();
    void finish(); // only white space may follow

  private:
    void skipSpace();
    [[noreturn]] void fail(const char *what) const;
    const char *p_;
    const char *end_;
    int depth_ = 0;
    bool first_ = false;
};

} // namespace tessaron
