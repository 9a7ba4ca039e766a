#pragma once

// A small HTTP/1.1 server on the loopback interface standing in for the
// ingestion service: it records every request and answers from a script.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace tessaron::testing {

struct IngestRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

struct IngestReply {
    // stream: the status and headers, then a body that never ends;
    // raw: `body` as the whole answer, whatever it is.
    enum class Action { respond, drop, hang, hold, stream, raw };
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Action action = Action::respond;

    static IngestReply with(int status, QList<QPair<QByteArray, QByteArray>> headers = {}) {
        IngestReply r;
        r.status = status;
        r.headers = std::move(headers);
        return r;
    }
    static IngestReply of(Action action) {
        IngestReply r;
        r.action = action;
        return r;
    }
    static IngestReply rawBytes(QByteArray bytes) {
        IngestReply r;
        r.action = Action::raw;
        r.body = std::move(bytes);
        return r;
    }
};

class IngestServer : public QObject {
    Q_OBJECT
  public:
    IngestServer();
    ~IngestServer() override;

    QString url(const QString &path) const;

    // Replies are taken in order per path; with none scripted the answer is 200.
    void script(const QString &path, QList<IngestReply> replies);
    // Answers every request held by Action::hold with `reply`.
    void release(const IngestReply &reply);

    const QList<IngestRequest> &requests() const { return requests_; }
    QList<IngestRequest> requestsTo(const QString &path) const;
    int heldCount() const { return static_cast<int>(held_.size()); }
    qint64 streamedBytes() const { return streamed_; }

  private:
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const IngestReply &reply);

    QTcpServer server_;
    QMap<QString, QList<IngestReply>> scripts_;
    QList<IngestRequest> requests_;
    QMap<QTcpSocket *, QByteArray> buffers_;
    QList<QPointer<QTcpSocket>> held_;
    qint64 streamed_ = 0;
};

// Processes events until `done` holds; false after `limitMs` (a safety net, not a timing check).
bool waitUntil(const std::function<bool()> &done, int limitMs = 15000);

} // namespace tessaron::testing
