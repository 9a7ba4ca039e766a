#include "analytics/tests/ingest_server.h"

#include "core/on_demand_libraries_signals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include "tests/support/wait.h"

namespace tessaron::testing {

IngestServer::IngestServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connectSignalByName(&server_, SIGNAL(newConnection()), this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connectSignalByName(socket, SIGNAL(readyRead()), this, [this, socket] { readFrom(socket); });
            connectSignalByName(socket, SIGNAL(disconnected()), socket, [socket] { socket->deleteLater(); });
        }
    });
}

IngestServer::~IngestServer() = default;

QString IngestServer::url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

void IngestServer::script(const QString &path, QList<IngestReply> replies) {
    scripts_[path] += replies;
}

QList<IngestRequest> IngestServer::requestsTo(const QString &path) const {
    QList<IngestRequest> out;
    for (const auto &r : requests_)
        if (r.path == path.toUtf8()) out.append(r);
    return out;
}

void IngestServer::readFrom(QTcpSocket *socket) {
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        IngestRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.insert(name, value);
            if (name == "content-length") length = value.toLongLong();
        }
        if (buffer.size() < end + 4 + length) return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        requests_.append(request);

        IngestReply reply;
        auto &queue = scripts_[QString::fromUtf8(request.path)];
        if (!queue.isEmpty()) reply = queue.takeFirst();
        switch (reply.action) {
        case IngestReply::Action::respond:
            answer(socket, reply);
            break;
        case IngestReply::Action::drop:
            socket->abort();
            return;
        case IngestReply::Action::hang:
            break;
        case IngestReply::Action::hold:
            held_.append(socket);
            break;
        case IngestReply::Action::raw:
            socket->write(reply.body);
            socket->flush();
            break;
        case IngestReply::Action::stream: {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
            for (const auto &header : reply.headers) head += header.first + ": " + header.second + "\r\n";
            socket->write(head + "\r\n");
            // Another chunk each time the last one left, for as long as the client reads.
            const QByteArray chunk(64 * 1024, 'x');
            connectSignalByName(socket, SIGNAL(bytesWritten(qint64)), socket, [this, socket, chunk] {
                if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState) return;
                streamed_ += chunk.size();
                socket->write(chunk);
            });
            socket->write(chunk);
            return;
        }
        }
    }
}

void IngestServer::answer(QTcpSocket *socket, const IngestReply &reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto &header : reply.headers) out += header.first + ": " + header.second + "\r\n";
    out += "\r\n" + reply.body;
    socket->write(out);
    socket->flush();
}

void IngestServer::release(const IngestReply &reply) {
    const auto held = held_;
    held_.clear();
    for (const auto &socket : held)
        if (socket) answer(socket, reply);
}

bool waitUntil(const std::function<bool()> &done, int limitMs) {
    return tessaron::testing::waitUntil([&] { return bool(done()); }, std::chrono::milliseconds(limitMs));
}

} // namespace tessaron::testing
