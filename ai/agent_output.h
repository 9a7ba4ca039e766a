#pragma once

// An agent's standard output after a one-shot run: the answer, or what went wrong.

#include "ai/local_cli_configuration.h"

#include <QByteArray>
#include <QString>

namespace tessaron {

// After exit status 0; throws LocalCLIError.
QString parseAgentAnswer(const QByteArray &output, LocalCLITool tool);
// After another exit status (and Codex turns that did not complete).
LocalCLIError::Case classifyAgentFailure(const QByteArray &output, LocalCLITool tool);

} // namespace tessaron
