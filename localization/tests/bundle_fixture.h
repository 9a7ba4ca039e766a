#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

// A small localization bundle on disk: languages.json plus string tables.
class BundleFixture {
  public:
    BundleFixture() : path_(dir_.path() + QStringLiteral("/Tessaron_LocalizationCore.bundle")) { QDir().mkpath(path_); }

    const QString &path() const { return path_; }
    QString root() const { return dir_.path(); }

    void writeFile(const QString &relative, const QByteArray &data) const {
        const QString full = path_ + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile f(full);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(data);
    }
    void writeTable(const QString &folder, const QString &table, const QMap<QString, QString> &texts) const {
        QJsonObject o;
        for (auto it = texts.begin(); it != texts.end(); ++it) o.insert(it.key(), it.value());
        writeFile(folder + QLatin1Char('/') + table + QStringLiteral(".json"), QJsonDocument(o).toJson());
    }
    void writeManifest(const QByteArray &json) const { writeFile(QStringLiteral("languages.json"), json); }

  private:
    QTemporaryDir dir_;
    QString path_;
};
