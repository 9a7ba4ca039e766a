#include "ai/local_cli_configuration.h"

namespace tessaron {

QString LocalCLIConfiguration::run(const QString &, const QString &, const std::vector<Image> &, double,
                                   const AICancelCheck &) const {
    (void)resolveExecutable();
    throw LocalCLIError(LocalCLIError::unavailable);
}

} // namespace tessaron
