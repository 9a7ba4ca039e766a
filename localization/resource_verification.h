#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QTextStream;

namespace tessaron {

struct UIResourceTable {
    QString name;
    QStringList keys;
};

namespace UIResourceCatalog {
// The eleven catalog tables in check order, each with its raw keys in declaration order.
const QList<UIResourceTable> &tables();
} // namespace UIResourceCatalog

// The notices folder of the application's own resource bundle, relative to the resource folder.
inline constexpr const char *kThirdPartyNoticesFolder = "Tessaron_Tessaron.bundle/ThirdParty";
// The notice file that the check requires in that folder.
inline constexpr const char *kRequiredNoticeFile = "libqt6core6.txt";

// Checks the packaged resources of the resource folder (default: the runtime
// layout's share/tessaron); throws the first failure, prints the success line.
void verifyLocalizationResources();
void verifyLocalizationResources(const QString &resourcesDirectory, QTextStream &out);

} // namespace tessaron
