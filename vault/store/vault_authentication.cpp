#include "vault/store/vault_authentication.h"

#include "vault/store/vault_error.h"
#include "vault/store/vault_files.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace tessaron::vault::VaultAuthentication {

namespace {

const QString kFile = QStringLiteral(".auth-attempts");
constexpr qint64 kDistantPastSeconds = -63114076800LL; // 0001-01-01 relative to 2001-01-01

QDateTime reference() {
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

double secondsSinceReference(const QDateTime &date) {
    return double(reference().msecsTo(date)) / 1000.0;
}

QDateTime fromReference(double seconds) {
    return reference().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

bool decode(const QByteArray &json, State *state) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonValue failures = doc.object().value(QLatin1String("failures"));
    const QJsonValue retry = doc.object().value(QLatin1String("retryAfter"));
    if (!failures.isDouble() || !retry.isDouble()) return false;
    const double f = failures.toDouble(), r = retry.toDouble();
    if (std::floor(f) != f || f < 0 || f > double(kMaximumFailures) || !std::isfinite(r)) return false;
    state->failures = qint64(f);
    state->retryAfter = fromReference(r);
    return true;
}

} // namespace

QDateTime State::distantPast() {
    return reference().addSecs(kDistantPastSeconds);
}

QByteArray encode(const State &state) {
    QJsonObject o;
    o.insert(QLatin1String("failures"), state.failures);
    o.insert(QLatin1String("retryAfter"), secondsSinceReference(state.retryAfter));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

State load(const VaultFiles &files, const QDateTime &now) {
    if (!files.contains(kFile)) return {};
    State state;
    bool ok = false;
    try {
        ok = decode(files.read(kFile, 1024), &state);
    } catch (const VaultError &) {
        ok = false;
    }
    if (ok) return state;
    // Damaged, foreign, linked or out of range: the worst state, written back.
    // What no file replaces in one rename (a folder) is set aside first.
    state = {kMaximumFailures, now.addSecs(kLongestWaitSeconds)};
    try {
        files.write(kFile, encode(state), true);
    } catch (const VaultError &e) {
        if (e.kind() != VaultError::io) throw;
        files.quarantine(kFile);
        files.write(kFile, encode(state), true);
    }
    return state;
}

void recordFailure(const VaultFiles &files, const QDateTime &now) {
    State state = load(files, now);
    const qint64 n = state.failures + 1;
    if (n >= kMaximumFailures) {
        state = {kMaximumFailures, now.addSecs(kLongestWaitSeconds)};
    } else {
        state.failures = n;
        if (n >= 5)
            state.retryAfter = now.addSecs(std::min<qint64>(60LL << (std::min<qint64>(n, 9) - 5), kLongestWaitSeconds));
    }
    files.write(kFile, encode(state), true);
    if (state.retryAfter > now) throw VaultAuthenticationError(state.retryAfter);
}

void clear(const VaultFiles &files) {
    files.remove(kFile);
}

SecretBytes check(const VaultFiles &files, const std::function<QDateTime()> &clock,
                  const std::function<SecretBytes()> &attempt) {
    const QDateTime t1 = clock();
    const State state = load(files, t1);
    if (state.retryAfter > t1) throw VaultAuthenticationError(state.retryAfter);
    SecretBytes key;
    try {
        key = attempt();
    } catch (const VaultError &) {
        recordFailure(files, clock());
        throw VaultError(VaultError::wrongPasswordOrDamaged);
    }
    clear(files);
    return key;
}

} // namespace tessaron::vault::VaultAuthentication
