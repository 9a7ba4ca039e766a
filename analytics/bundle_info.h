#pragma once

#include <QVariantMap>

namespace tessaron {

// The program's information dictionary: the build settings compiled in
// ("TessaronAnalyticsEndpoint", "TessaronAnalyticsIngestToken",
// "TessaronAnalyticsEnvironment" when set) together with
// "CFBundleShortVersionString" and "CFBundleVersion".
QVariantMap mainBundleInfoDictionary();

} // namespace tessaron
