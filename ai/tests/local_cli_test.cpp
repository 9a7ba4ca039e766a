#include "ai/agent_output.h"
#include "ai/ai_errors.h"
#include "ai/local_cli_configuration.h"
#include "ai/local_cli_files.h"
#include "ai/local_cli_process.h"
#include "localization/l10n.h"
#include "tests/support/test_environment.h"
#include "tests/support/unprivileged.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <memory>
#include <optional>

using namespace tessaron;

namespace {

// A fake agent: a small script installed as the configured executable. It
// lives in the home, as agents do: the sandbox's /tmp is a folder of its own.
struct FakeAgent {
    QTemporaryDir dir{QDir::homePath() + QStringLiteral("/agent-XXXXXX")};
    LocalCLIConfiguration configuration;

    FakeAgent(LocalCLITool tool, const QByteArray &script) {
        const QString path = dir.filePath(rawValue(tool));
        // The agent finds its probe folder beside itself: its environment
        // holds none of the test's own variables.
        QByteArray text = script;
        const qsizetype firstLine = text.indexOf('\n') + 1;
        text.insert(firstLine, text.startsWith("#!/bin/sh")
                                   ? QByteArray("PROBE=$(dirname \"$0\")\n")
                                   : QByteArray("import os as _os\n_os.environ[\"PROBE\"] = "
                                                "_os.path.dirname(_os.path.abspath(__file__))\n"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        configuration.tool = tool;
        configuration.path = path;
    }
    QString probe(const QString &name) const { return dir.filePath(name); }
    QByteArray read(const QString &name) const {
        QFile f(probe(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

QStringList runFolders() {
    return QDir(agentRunRoot()).entryList({"tessaron-cli-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

template <typename F> LocalCLIError::Case failure(F &&f) {
    try {
        f();
    } catch (const LocalCLIError &e) {
        return e.kind();
    }
    ADD_FAILURE() << "no LocalCLIError";
    return LocalCLIError::failed;
}

bool alive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

// Whether a process of the PID namespace `ns` (as /proc/<pid>/ns/pid names
// it, "pid:[...]") still runs: an agent's own process numbers mean nothing
// outside its sandbox.
bool anyAliveIn(const QByteArray &ns) {
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (number &&
            QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/pid").arg(pid)).endsWith(QString::fromLatin1(ns)) &&
            alive(pid))
            return true;
    }
    return false;
}

const char *kPython = "/usr/bin/python3";

// An ACP agent: answers initialize, session/new and session/prompt; asks for a
// permission first; reports whether ~/.agents/secret can be seen.
QByteArray acpScript(const QByteArray &extra = {}) {
    return QByteArray("#!") + kPython + R"(
import sys, json, os
def send(o):
    sys.stdout.write(json.dumps(o) + "\n"); sys.stdout.flush()
if len(sys.argv) > 1 and sys.argv[1] == "--version":
    print("kimi, version 2.9.3"); sys.exit(0)
)" + extra +
           R"(
for line in sys.stdin:
    m = json.loads(line)
    if m.get("method") == "initialize":
        send({"jsonrpc": "2.0", "id": 1, "result": {"agentCapabilities": {"promptCapabilities": {"image": True}}}})
    elif m.get("method") == "session/new":
        send({"jsonrpc": "2.0", "id": "ask", "method": "session/request_permission", "params": {}})
        send({"jsonrpc": "2.0", "id": 2, "result": {"sessionId": "S1"}})
    elif m.get("method") == "session/prompt":
        p = m["params"]["prompt"]
        seen = "visible" if os.path.exists(os.path.expanduser("~/.agents/secret")) else "hidden"
        for text in [p[0]["type"] + ":", seen, ":%d" % (len(p) - 1)]:
            send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "S1", "update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": text}}}})
        send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "other", "update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "NO"}}}})
        send({"jsonrpc": "2.0", "id": 3, "result": {"stopReason": "end_turn"}})
    elif "result" in m and m.get("id") == "ask":
        open(os.environ["PROBE"] + "/permission", "w").write(json.dumps(m))
)";
}

} // namespace

TEST(LocalCLITest, OneShotAgentsGetPrivateFilesAndAnswer) {
    FakeAgent gemini(LocalCLITool::gemini, R"(#!/bin/sh
cat > "$PROBE/stdin"
pwd > "$PROBE/pwd"
echo "$GEMINI_CLI_HOME" > "$PROBE/home"
ls -l input.json | cut -c1-10 > "$PROBE/mode"
printf '{"refresh_token":"new"}' > "$GEMINI_CLI_HOME/.gemini/oauth_creds.json"
printf '{"response":" answer "}'
)");
    qputenv("PROBE", gemini.dir.path().toUtf8());
    const QString userGemini = QDir::homePath() + "/.gemini";
    QDir().mkpath(userGemini);
    QFile creds(userGemini + "/oauth_creds.json");
    creds.open(QIODevice::WriteOnly);
    creds.write(R"({"refresh_token":"old"})");
    creds.close();

    try {
        EXPECT_EQ(gemini.configuration.run("sys", "mail me@example.com", {}, 30), " answer ");
    } catch (const LocalCLIError &e) {
        FAIL() << "agent error " << e.kind() << " output " << gemini.read("stdin").toStdString();
    }
    const QJsonObject sent = QJsonDocument::fromJson(gemini.read("stdin")).object();
    EXPECT_TRUE(gemini.read("stdin").contains("\\u0040example.com"));
    EXPECT_EQ(sent.value("instructions").toString(), "sys");
    EXPECT_EQ(sent.value("content").toString(), "mail me@example.com");
    const QString runFolder = QString::fromUtf8(gemini.read("pwd").trimmed());
    EXPECT_TRUE(runFolder.startsWith(agentRunRoot() + "/tessaron-cli-"));
    EXPECT_EQ(QString::fromUtf8(gemini.read("home").trimmed()), runFolder);
    EXPECT_EQ(gemini.read("mode").trimmed(), "-rw-------");
    EXPECT_TRUE(runFolders().isEmpty());
    // The refreshed credential went back to the unchanged user file.
    creds.open(QIODevice::ReadOnly);
    EXPECT_EQ(creds.readAll(), R"({"refresh_token":"new"})");
    creds.close();

    // A user credential that is a symbolic link is neither followed nor replaced.
    QFile::remove(creds.fileName());
    QFile target(gemini.probe("elsewhere.json"));
    target.open(QIODevice::WriteOnly);
    target.write(R"({"refresh_token":"kept"})");
    target.close();
    QFile::link(target.fileName(), creds.fileName());
    gemini.configuration.run("sys", "again", {}, 30);
    EXPECT_TRUE(QFileInfo(creds.fileName()).isSymLink());
    target.open(QIODevice::ReadOnly);
    EXPECT_EQ(target.readAll(), R"({"refresh_token":"kept"})");
    QDir(userGemini).removeRecursively();

    FakeAgent codex(LocalCLITool::codex, R"(#!/bin/sh
printf '%s\n' "$@" > "$PROBE/args"
cat > /dev/null
echo '{"type":"item.completed","item":{"type":"agent_message","text":"first"}}'
echo '{"type":"item.completed","item":{"type":"agent_message","text":" codex says "}}'
echo '{"type":"turn.completed"}'
)");
    qputenv("PROBE", codex.dir.path().toUtf8());
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    EXPECT_EQ(codex.configuration.run("s", "p", {{png, "image/png"}}, 30), " codex says ");
    const QList<QByteArray> args = codex.read("args").split('\n');
    ASSERT_GE(args.size(), 26);
    EXPECT_EQ(args[0], "exec");
    EXPECT_TRUE(args[21].startsWith("model_instructions_file=\"") && args[21].endsWith("/instructions.txt\""));
    EXPECT_EQ(args[22], "--image");
    EXPECT_TRUE(args[23].endsWith("/image-1.png"));
    EXPECT_EQ(args[24], "-");
    qunsetenv("PROBE");
}

TEST(LocalCLITest, RunsThatMisbehaveAreEndedAndCleanedUp) {
    FakeAgent hang(LocalCLITool::claude, "#!/bin/sh\nsleep 1000 &\nreadlink /proc/$!/ns/pid > \"$PROBE/ns\"\nwait\n");
    qputenv("PROBE", hang.dir.path().toUtf8());
    // Long enough for the shell to start and note its child on a loaded machine.
    EXPECT_EQ(failure([&] { hang.configuration.run("s", "p", {}, 3); }), LocalCLIError::timedOut);
    const QByteArray sleeper = hang.read("ns").trimmed();
    ASSERT_TRUE(sleeper.startsWith("pid:[")) << sleeper.toStdString();
    // Killed, and gone once the kernel has run it to its end.
    EXPECT_TRUE(tessaron::testing::waitUntil([&] { return !anyAliveIn(sleeper); }, std::chrono::seconds(5)));

    FakeAgent leaver(LocalCLITool::claude, R"(#!/bin/sh
sleep 1000 > /dev/null 2>&1 &
readlink /proc/$!/ns/pid > "$PROBE/ns"
printf '{"type":"result","subtype":"success","result":"done"}'
)");
    qputenv("PROBE", leaver.dir.path().toUtf8());
    EXPECT_EQ(leaver.configuration.run("s", "p", {}, 30), "done");
    const QByteArray left = leaver.read("ns").trimmed();
    ASSERT_TRUE(left.startsWith("pid:[")) << left.toStdString();
    EXPECT_TRUE(tessaron::testing::waitUntil([&] { return !anyAliveIn(left); }, std::chrono::seconds(5)));

    FakeAgent flood(LocalCLITool::claude, "#!/bin/sh\nexec yes flood\n");
    EXPECT_EQ(failure([&] { flood.configuration.run("s", "p", {}, 60); }), LocalCLIError::outputLimit);
    FakeAgent crash(LocalCLITool::claude, "#!/bin/sh\nkill -SEGV $$\n");
    EXPECT_EQ(failure([&] { crash.configuration.run("s", "p", {}, 30); }), LocalCLIError::failed);

    // Cancelled once the agent runs.
    FakeAgent slow(LocalCLITool::claude, "#!/bin/sh\ntouch \"$PROBE/started\"\nexec sleep 1000\n");
    qputenv("PROBE", slow.dir.path().toUtf8());
    const QString started = slow.probe("started");
    EXPECT_THROW(slow.configuration.run("s", "p", {}, 60, [&] { return QFile::exists(started); }), AICancelledError);
    EXPECT_TRUE(runFolders().isEmpty());
    qunsetenv("PROBE");

    LocalCLIConfiguration missing;
    missing.path = "bin/codex";
    EXPECT_EQ(failure([&] { missing.run("s", "p", {}, 5); }), LocalCLIError::unavailable);
    std::vector<LocalCLIConfiguration::Image> tooMany(17, {QByteArray("x"), "image/png"});
    EXPECT_EQ(failure([&] { hang.configuration.run("s", "p", tooMany, 5); }), LocalCLIError::inputLimit);
    EXPECT_EQ(failure([&] {
                  hang.configuration.run("s", "p", {{QByteArray("x"), "image/PNG"}}, 5);
              }),
              LocalCLIError::inputLimit);
}

TEST(LocalCLITest, AcpSessionAndSandbox) {
    if (!QFileInfo(kPython).isExecutable()) GTEST_SKIP() << "no python3 for the ACP agent";
    FakeAgent qwen(LocalCLITool::qwen, acpScript());
    qputenv("PROBE", qwen.dir.path().toUtf8());
    QDir().mkpath(QDir::homePath() + "/.agents");
    QFile secret(QDir::homePath() + "/.agents/secret");
    secret.open(QIODevice::WriteOnly);
    secret.write("x");
    secret.close();
    EXPECT_EQ(qwen.configuration.run("s", "p", {{QByteArray("img"), "image/png"}}, 30), "text:hidden:1");
    EXPECT_TRUE(qwen.read("permission").contains(R"("outcome": "cancelled")"));
    EXPECT_TRUE(qwen.read("permission").contains(R"("id": "ask")"));

    if (!QFileInfo("/usr/bin/bwrap").isExecutable()) GTEST_SKIP() << "no bubblewrap";
    FakeAgent kimi(LocalCLITool::kimi, acpScript());
    EXPECT_EQ(kimi.configuration.run("s", "p", {}, 30), "text:hidden:0");
    QDir(QDir::homePath() + "/.agents").removeRecursively();

    FakeAgent refusing(LocalCLITool::qwen, acpScript(R"(
for line in sys.stdin:
    m = json.loads(line)
    if m["id"] == 1: send({"jsonrpc": "2.0", "id": 1, "result": {}})
    else: send({"jsonrpc": "2.0", "id": m["id"], "error": {"code": 1, "message": "login"}})
sys.exit(0)
)"));
    EXPECT_EQ(failure([&] { refusing.configuration.run("s", "p", {}, 30); }), LocalCLIError::notSignedIn);
    EXPECT_EQ(failure([&] {
                  refusing.configuration.run("s", "p", {{QByteArray("i"), "image/png"}}, 30);
              }),
              LocalCLIError::imageUnsupported);
    qunsetenv("PROBE");
    EXPECT_TRUE(runFolders().isEmpty());
}

TEST(LocalCLITest, OutputParsingTable) {
    using E = LocalCLIError;
    struct Case {
        LocalCLITool tool;
        QByteArray output;
        QString answer;
        E::Case error = E::failed;
    };
    const std::vector<Case> cases{
        {LocalCLITool::codex,
         "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\" a "
         "\"}}\n{\"type\":\"turn.completed\"}",
         " a "},
        {LocalCLITool::codex,
         "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"a\"}}\n{\"type\":\"item."
         "completed\",\"item\":{\"type\":\"agent_message\"}}\n{\"type\":\"turn.completed\"}",
         {},
         E::empty},
        {LocalCLITool::codex, "{\"type\":\"error\",\"message\":\"The model does not exist\"}", {}, E::modelUnavailable},
        {LocalCLITool::codex,
         "{\"type\":\"turn.failed\",\"error\":{\"message\":\"Model does NOT SUPPORT Image input\"}}",
         {},
         E::imageUnsupported},
        {LocalCLITool::codex,
         "{\"type\":\"error\",\"message\":\"vision is great\"}\n{\"type\":\"turn.failed\"}",
         {},
         E::failed},
        {LocalCLITool::claude, R"({"type":"result","subtype":"success","is_error":false,"result":"hi"})", "hi"},
        {LocalCLITool::claude, R"({"type":"result","subtype":"error_max_turns","result":"hi"})", {}, E::failed},
        {LocalCLITool::claude,
         "{\"type\":\"system\"}\n{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"streamed\"}\nnot json",
         "streamed"},
        {LocalCLITool::gemini, R"({"response":"  "})", {}, E::empty},
        {LocalCLITool::gemini, R"({"response":"x","error":{}})", {}, E::failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        if (!c.answer.isEmpty())
            EXPECT_EQ(parseAgentAnswer(c.output, c.tool), c.answer);
        else
            EXPECT_EQ(failure([&] { parseAgentAnswer(c.output, c.tool); }), c.error);
    }
}

TEST(LocalCLITest, SearchFoldersVersionsAndArguments) {
    QTemporaryDir home;
    for (const char *v : {"18.19.0", "20.11.1", "20.9.0"})
        QDir().mkpath(home.filePath(QString(".nvm/versions/node/") + v));
    const QStringList folders = cliSearchDirectories("/usr/bin::bin:/snap/bin", home.path());
    EXPECT_EQ(folders.mid(0, 4), QStringList({"/usr/bin", "/snap/bin", "/usr/local/bin", home.path() + "/.local/bin"}));
    EXPECT_TRUE(folders.at(folders.size() - 3).endsWith("20.11.1/bin"));
    EXPECT_TRUE(folders.last().endsWith("18.19.0/bin"));
    // No folder of another system's layout.
    const QStringList none = cliSearchDirectories("", "/nohome");
    EXPECT_EQ(none.size(), 6);
    for (const QString &folder : none)
        EXPECT_FALSE(folder.startsWith("/opt/homebrew") || folder.startsWith("/Applications")) << folder.toStdString();

    // A run folder left by an earlier launch is swept with what it holds.
    const QString stale = agentRunRoot() + "/tessaron-cli-0000";
    QDir().mkpath(stale + "/.gemini");
    writePrivateAgentFile("{}", stale + "/.gemini/oauth_creds.json");
    sweepStaleAgentRunFolders();
    EXPECT_FALSE(QFileInfo::exists(stale));

    const std::vector<std::pair<QString, bool>> versions{
        {"kimi, version 2.9.0", true},       {"2.10.1", true}, {"2.8.7", false}, {"12.9.0", false}, {"3.0.0", false},
        {QString(200, ' ') + "2.9.0", false}};
    for (const auto &[text, ok] : versions) EXPECT_EQ(isSupportedKimiVersion(text), ok) << text.toStdString();

    LocalCLIConfiguration codex;
    const QStringList args = commandArguments(codex, "/run dir");
    ASSERT_EQ(args.size(), 23);
    EXPECT_EQ(args[15], "web_search=\"disabled\"");
    EXPECT_EQ(args[21], "model_instructions_file=\"/run dir/instructions.txt\"");
    LocalCLIConfiguration claude;
    claude.tool = LocalCLITool::claude;
    EXPECT_EQ(commandArguments(claude, "/w").size(), 14);
}

TEST(LocalCLITest, TheOutputReachesTheReaderWhileTheAgentRuns) {
    // The agent writes its first line, then waits until the reader has seen it.
    FakeAgent agent(LocalCLITool::claude, R"(#!/bin/sh
printf '{"type":"turn.started"}\n'
while [ ! -e "$PROBE/seen" ]; do sleep 0.05; done
printf '{"type":"result","subtype":"success","result":"done"}'
)");
    qputenv("PROBE", agent.dir.path().toUtf8());
    QByteArray received;
    const QString answer = agent.configuration.run("s", "p", {}, 60, {}, [&](const QByteArray &chunk) {
        received += chunk;
        if (received.contains('\n')) QFile(agent.probe("seen")).open(QIODevice::WriteOnly);
    });
    qunsetenv("PROBE");
    EXPECT_EQ(answer, "done");
    EXPECT_EQ(received,
              "{\"type\":\"turn.started\"}\n{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"done\"}");
}

TEST(LocalCLITest, EveryAgentRunsWrappedWithOnlyTheEnvironmentItNeeds) {
    if (!QFileInfo(kPython).isExecutable()) GTEST_SKIP() << "no python3 for the ACP agent";
    if (!QFileInfo("/usr/bin/bwrap").isExecutable()) GTEST_SKIP() << "no bubblewrap";
    QDir().mkpath(QDir::homePath() + "/.agents");
    QFile secret(QDir::homePath() + "/.agents/secret");
    secret.open(QIODevice::WriteOnly);
    secret.write("x");
    secret.close();
    qputenv("TESSARON_UNRELATED_TOKEN", "leak");
    qputenv("AWS_SECRET_ACCESS_KEY", "leak");
    qputenv("CLAUDECODE", "1");
    qputenv("https_proxy", "http://proxy.example:3128");
    qputenv("OPENAI_API_KEY", "openai-key");
    qputenv("ANTHROPIC_API_KEY", "anthropic-key");
    const QByteArray report = R"(
env > "$PROBE/env"
if [ -e "$HOME/.agents/secret" ]; then echo visible > "$PROBE/agents"; else echo hidden > "$PROBE/agents"; fi
cat > /dev/null
)";
    const QByteArray acpReport = R"(
open(os.environ["PROBE"] + "/env", "w").write("".join("%s=%s\n" % kv for kv in os.environ.items() if kv[0] != "PROBE"))
open(os.environ["PROBE"] + "/agents", "w").write("visible" if os.path.exists(os.path.expanduser("~/.agents/secret")) else "hidden")
)";
    struct Case {
        LocalCLITool tool;
        QByteArray script;
        QList<QByteArray> kept, dropped;
    };
    const QByteArray sh = "#!/bin/sh";
    const std::vector<Case> cases{
        {LocalCLITool::codex,
         sh + report + R"(echo '{"type":"item.completed","item":{"type":"agent_message","text":"ok"}}')" +
             "\necho '{\"type\":\"turn.completed\"}'\n",
         {"OPENAI_API_KEY=openai-key", "https_proxy=http://proxy.example:3128"},
         {"ANTHROPIC_API_KEY"}},
        {LocalCLITool::claude,
         sh + report + R"(printf '{"type":"result","subtype":"success","result":"ok"}')" + "\n",
         {"ANTHROPIC_API_KEY=anthropic-key"},
         {"OPENAI_API_KEY", "CLAUDECODE="}},
        {LocalCLITool::gemini, sh + report + R"(printf '{"response":"ok"}')" + "\n", {}, {"OPENAI_API_KEY"}},
        {LocalCLITool::qwen, acpScript(acpReport), {"OPENAI_API_KEY=openai-key"}, {}},
        {LocalCLITool::kimi, acpScript(acpReport), {}, {"OPENAI_API_KEY"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.tool).toStdString());
        FakeAgent agent(c.tool, c.script);
        try {
            agent.configuration.run("s", "p", {}, 30);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the agent run failed: " << e.what();
        }
        EXPECT_EQ(agent.read("agents").trimmed(), "hidden");
        const QByteArray env = "\n" + agent.read("env");
        EXPECT_TRUE(env.contains("\nHOME=" + QDir::homePath().toUtf8() + "\n"));
        EXPECT_TRUE(env.contains("\nNO_COLOR=1\n"));
        for (const QByteArray &unrelated : QList<QByteArray>{"TESSARON_UNRELATED_TOKEN", "AWS_SECRET_ACCESS_KEY"})
            EXPECT_FALSE(env.contains("\n" + unrelated + "=")) << unrelated.toStdString();
        for (const QByteArray &kept : c.kept) EXPECT_TRUE(env.contains("\n" + kept + "\n")) << kept.toStdString();
        for (const QByteArray &dropped : c.dropped) EXPECT_FALSE(env.contains("\n" + dropped)) << dropped.toStdString();
    }
    for (const char *name : {"TESSARON_UNRELATED_TOKEN", "AWS_SECRET_ACCESS_KEY", "CLAUDECODE", "https_proxy",
                             "OPENAI_API_KEY", "ANTHROPIC_API_KEY"})
        qunsetenv(name);
    QDir(QDir::homePath() + "/.agents").removeRecursively();
    EXPECT_TRUE(runFolders().isEmpty());
}

TEST(LocalCLITest, TheAgentsFolderIsHiddenWhateverItIsAndTheSessionBusIsOutOfReach) {
    if (!QFileInfo("/usr/bin/bwrap").isExecutable()) GTEST_SKIP() << "no bubblewrap";
    const QString home = QDir::homePath();
    const QString agents = home + "/.agents";
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    auto writeSecret = [](const QString &path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("secret");
    };
    // A socket where the session bus listens, and its address in the environment.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.path().toUtf8() + "/bus");
    const int bus = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray busPath = QFile::encodeName(runtime.path() + "/bus");
    ASSERT_LT(size_t(busPath.size()), sizeof address.sun_path);
    memcpy(address.sun_path, busPath.constData(), size_t(busPath.size()));
    ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    struct Case {
        const char *shape;
        std::function<void()> make;
        bool refused;
    };
    const std::vector<Case> cases{
        {"a link to a folder elsewhere",
         [&] {
             writeSecret(elsewhere.path() + "/secret");
             QFile::link(elsewhere.path(), agents);
         },
         false},
        {"a relative link to a folder of the home",
         [&] {
             QDir().mkpath(home + "/real-agents");
             writeSecret(home + "/real-agents/secret");
             EXPECT_EQ(::symlink("real-agents", QFile::encodeName(agents).constData()), 0);
         },
         false},
        {"a file", [&] { writeSecret(agents); }, false},
        {"a link to the home itself", [&] { QFile::link(home, agents); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shape);
        c.make();
        FakeAgent agent(LocalCLITool::claude, R"(#!/bin/sh
cat > /dev/null
seen=hidden
for f in "$HOME/.agents/secret" "$HOME/.agents"; do [ -f "$f" ] && [ -s "$f" ] && seen=visible; done
echo $seen > "$PROBE/agents"
env > "$PROBE/env"
[ -S "$XDG_RUNTIME_DIR/bus" ] && echo reachable > "$PROBE/bus"
printf '{"type":"result","subtype":"success","result":"ok"}'
)");
        if (c.refused) {
            EXPECT_EQ(failure([&] { agent.configuration.run("s", "p", {}, 30); }), LocalCLIError::agentsFolderUnhidden);
            EXPECT_FALSE(L10n::describe(LocalCLIError(LocalCLIError::agentsFolderUnhidden)).isEmpty());
        } else {
            try {
                EXPECT_EQ(agent.configuration.run("s", "p", {}, 30), "ok");
            } catch (const std::exception &e) {
                ADD_FAILURE() << "the agent run failed: " << e.what();
            }
            EXPECT_EQ(agent.read("agents").trimmed(), "hidden");
            EXPECT_FALSE(agent.read("env").contains("DBUS_SESSION_BUS_ADDRESS"));
            EXPECT_EQ(agent.read("bus"), "");
        }
        QFile::remove(agents);
        QDir(agents).removeRecursively();
        QDir(home + "/real-agents").removeRecursively();
        QFile::remove(elsewhere.path() + "/secret");
    }
    ::close(bus);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (savedRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

TEST(LocalCLITest, OnlySilenceEndsARun) {
    // Each agent keeps writing, a little at a time, for well over its time
    // limit; the limit bounds the silence between writes, not the run.
    FakeAgent oneShot(LocalCLITool::claude, R"(#!/bin/sh
i=0
while [ $i -lt 12 ]; do printf ' '; sleep 0.5; i=$((i+1)); done
printf '{"type":"result","subtype":"success","result":"slow but steady"}'
)");
    EXPECT_EQ(oneShot.configuration.run("s", "p", {}, 3).trimmed(), "slow but steady");

    if (!QFileInfo(kPython).isExecutable()) GTEST_SKIP() << "no python3 for the ACP agent";
    FakeAgent session(LocalCLITool::qwen, acpScript(R"(
import time
for line in sys.stdin:
    m = json.loads(line)
    if m.get("method") == "initialize":
        send({"jsonrpc": "2.0", "id": 1, "result": {}})
    elif m.get("method") == "session/new":
        send({"jsonrpc": "2.0", "id": 2, "result": {"sessionId": "S1"}})
    elif m.get("method") == "session/prompt":
        for i in range(12):
            send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "S1", "update": {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "."}}}})
            time.sleep(0.5)
        send({"jsonrpc": "2.0", "id": 3, "result": {"stopReason": "end_turn"}})
        sys.exit(0)
)"));
    EXPECT_EQ(session.configuration.run("s", "p", {}, 3), "............");
    // Silence still ends it.
    FakeAgent silent(LocalCLITool::qwen, acpScript(R"(
import time
for line in sys.stdin:
    m = json.loads(line)
    if m.get("method") == "initialize":
        send({"jsonrpc": "2.0", "id": 1, "result": {}})
    else:
        time.sleep(1000)
)"));
    EXPECT_EQ(failure([&] { silent.configuration.run("s", "p", {}, 2); }), LocalCLIError::timedOut);
    EXPECT_TRUE(runFolders().isEmpty());
}

namespace {

// A program of the test's own with a pipe to its standard input and one from
// its standard output; its standard error goes to /dev/null.
struct Program {
    pid_t pid = -1;
    int input = -1, output = -1;

    explicit Program(const QList<QByteArray> &arguments) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        std::vector<char *> argv;
        QList<QByteArray> copies = arguments;
        for (QByteArray &a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(devNull, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // The first line it prints, waited for at most 20 s.
    QByteArray firstLine() const {
        QByteArray line;
        const QDeadlineTimer deadline(20'000);
        while (!line.contains('\n') && !deadline.hasExpired()) {
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got <= 0) break;
            line.append(buffer, got);
        }
        return line.left(line.indexOf('\n'));
    }
    // Ends it: its input closes, then SIGTERM, then SIGKILL.
    void stop(int signal) {
        if (input >= 0) ::close(input);
        input = -1;
        if (pid <= 0) return;
        if (signal) ::kill(pid, signal);
        int status = 0;
        const QDeadlineTimer deadline(10'000);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            QThread::msleep(10);
        }
        pid = -1;
    }
    ~Program() {
        stop(SIGTERM);
        if (output >= 0) ::close(output);
    }
};

// A session bus of the test's own: one dbus-run-session starts (its socket in
// /tmp, where the session configuration puts it, as dbus-launch does too), or
// a dbus-daemon listening at a socket path of the test's choosing.
struct TestBus {
    std::unique_ptr<Program> program;
    QByteArray address;
    bool session = false;

    static std::unique_ptr<TestBus> underRunSession() {
        auto bus = std::make_unique<TestBus>();
        bus->session = true;
        bus->program = std::make_unique<Program>(QList<QByteArray>{"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
                                                                   "echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat"});
        bus->address = bus->program->firstLine();
        return bus;
    }
    static std::unique_ptr<TestBus> listeningAt(const QString &path) {
        auto bus = std::make_unique<TestBus>();
        bus->program = std::make_unique<Program>(QList<QByteArray>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                                                   "--print-address",
                                                                   "--address=unix:path=" + QFile::encodeName(path)});
        bus->address = bus->program->firstLine();
        return bus;
    }
    QString socketPath() const {
        const QByteArray path = address.mid(address.indexOf("path=") + 5).split(',').value(0);
        return address.contains("path=") ? QFile::decodeName(path) : QString();
    }
    ~TestBus() {
        // dbus-run-session ends its bus when its command (cat) ends.
        if (program) program->stop(session ? 0 : SIGTERM);
        if (!socketPath().isEmpty()) ::unlink(QFile::encodeName(socketPath()).constData());
    }
};

// Whether bubblewrap makes a PID namespace with a /proc of its own here.
bool bubblewrapMakesPIDNamespaces() {
    if (!QFileInfo("/usr/bin/bwrap").isExecutable()) return false;
    Program probe({"/usr/bin/bwrap", "--dev-bind", "/", "/", "--unshare-pid", "--proc", "/proc", "/bin/true"});
    int status = 0;
    pid_t ended = 0;
    const QDeadlineTimer deadline(20'000);
    while ((ended = ::waitpid(probe.pid, &status, WNOHANG)) == 0 && !deadline.hasExpired()) QThread::msleep(10);
    if (ended == probe.pid) probe.pid = -1; // reaped
    return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sets environment variables for a scope and puts the old values back.
struct ScopedEnvironment {
    QList<QPair<QByteArray, std::optional<QByteArray>>> saved;
    void set(const char *name, const QByteArray &value) {
        saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }
};

// What a local agent can reach of the session that runs it, tried the ways a
// program after the user's keyring would: each session bus (through which
// secret-tool reads the keyring), the application's files through
// /proc/<pid>/root (its hidden ~/.agents), its environment through
// /proc/<pid>/environ, and files of /tmp and of the runtime folder (where
// the keyring's, ssh's and gpg's sockets are). One word per way: "reached"
// or "refused".
QByteArray secretProbe(const QList<QByteArray> &busAddresses, pid_t application, const QString &home,
                       const QStringList &files) {
    QByteArray script = R"(#!/bin/sh
touch "$PROBE/ran"
cat > /dev/null
r=""
try() { if "$@" > /dev/null 2>&1; then r="$r reached"; else r="$r refused"; fi; }
)";
    for (const QByteArray &address : busAddresses)
        script += "try /usr/bin/dbus-send --bus='" + address +
                  "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames\n";
    const QByteArray proc = "/proc/" + QByteArray::number(application);
    script += "try grep -q agents-secret '" + proc + "/root" + QFile::encodeName(home) + "/.agents/secret'\n";
    script += "try test \"$(head -c 1 " + proc + "/environ | wc -c)\" -gt 0\n";
    for (const QString &file : files) script += "try test -e '" + QFile::encodeName(file) + "'\n";
    script += "printf '{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"%s\"}' \"$r\"\n";
    return script;
}

bool reportFailure(const QString &what) {
    std::fprintf(stderr, "agent secrets: %s\n", qPrintable(what));
    return false;
}

bool agentReachesNoSecretIn(const QString &root) {
    // The runtime folder inside the home, which lies in /tmp here: the home
    // comes back into the sandbox, the runtime folder must not.
    const QString home = root + "/home", runtime = home + "/.run";
    QDir().mkpath(home + "/.agents");
    QDir().mkpath(home + "/.cache");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QStringList files{root + "/in-tmp", runtime + "/keyring-control"};
    for (const QString &path : QStringList{home + "/.agents/secret"} + files) {
        QFile secret(path);
        if (!secret.open(QIODevice::WriteOnly) || secret.write("agents-secret") <= 0) return reportFailure("no secret");
    }

    ScopedEnvironment environment;
    environment.set("HOME", QFile::encodeName(home));
    environment.set("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // The bus of dbus-run-session (in /tmp), one at the runtime folder's
    // "bus", and the one the session's address names, in the home.
    const auto inTmp = TestBus::underRunSession();
    const auto inRuntime = TestBus::listeningAt(runtime + "/bus");
    const auto named = TestBus::listeningAt(home + "/.cache/session-bus");
    environment.set("DBUS_SESSION_BUS_ADDRESS", named->address);
    const QList<QByteArray> addresses{inTmp->address, inRuntime->address, named->address};
    if (!inTmp->socketPath().startsWith("/tmp/dbus-") || inRuntime->address.isEmpty() || named->address.isEmpty())
        return reportFailure("the buses did not start: " + QString::fromUtf8(QByteArrayList(addresses).join(" | ")));

    FakeAgent agent(LocalCLITool::claude, secretProbe(addresses, ::getpid(), home, files));
    const QByteArray reached = QByteArray(" reached").repeated(7), refused = QByteArray(" refused").repeated(7);
    // The same probe outside the sandbox reaches everything: the probe itself
    // is sound.
    const QByteArray command = "/bin/sh '" + QFile::encodeName(agent.configuration.path) + "' < /dev/null";
    FILE *direct = ::popen(command.constData(), "r");
    QByteArray seen;
    char buffer[512];
    for (size_t got; direct && (got = std::fread(buffer, 1, sizeof buffer, direct)) > 0;)
        seen.append(buffer, qsizetype(got));
    if (direct) ::pclose(direct);
    const QByteArray directly = QJsonDocument::fromJson(seen).object().value("result").toString().toUtf8();
    QFile::remove(agent.probe("ran"));
    if (directly != reached)
        return reportFailure("outside the sandbox the probe found \"" + QString::fromUtf8(directly) + "\"");

    const bool sandboxable = bubblewrapMakesPIDNamespaces();
    std::fprintf(stderr, "agent secrets: bubblewrap %s PID namespaces here\n", sandboxable ? "makes" : "cannot make");
    try {
        const QString answer = agent.configuration.run("s", "p", {}, 60);
        if (!sandboxable) return reportFailure("the agent ran without a PID namespace of its own");
        if (answer.toUtf8() != refused) return reportFailure("inside the sandbox the agent found \"" + answer + "\"");
        return true;
    } catch (const LocalCLIError &e) {
        if (sandboxable || e.kind() != LocalCLIError::sandboxUnavailable)
            return reportFailure("the run failed: " + L10n::describe(e));
        // Refused before the agent started.
        return !QFile::exists(agent.probe("ran")) || reportFailure("the agent ran although its sandbox was refused");
    } catch (const std::exception &e) {
        return reportFailure(QStringLiteral("the run failed: ") + QString::fromUtf8(e.what()));
    }
}

// Runs as an unprivileged user (see runUnprivileged); says on standard error
// what it found, for the test's log.
bool agentReachesNoSecretOfTheSession() {
    // A user's application: its /proc entries are its user's to read (a
    // process that just dropped the super-user's rights is not).
    ::prctl(PR_SET_DUMPABLE, 1);
    QByteArray base = QFile::encodeName(QDir::tempPath() + "/tessaron-agent-secrets-XXXXXX");
    if (!::mkdtemp(base.data())) return reportFailure("no private folder");
    const QString root = QFile::decodeName(base);
    const bool ok = agentReachesNoSecretIn(root);
    QDir(root).removeRecursively();
    return ok;
}

} // namespace

TEST(LocalCLITest, AnAgentReachesNoSecretOfTheSession) {
    // As a normal user, as the keyring's owner runs the application (run by
    // the super-user, the check runs as "nobody"), and as the super-user,
    // whose sandbox has no user namespace to stand between it and /proc.
    if (::geteuid() == 0) {
        EXPECT_TRUE(agentReachesNoSecretOfTheSession()) << "as the super-user";
    }
    const int outcome = tessaron::testing::runUnprivileged(agentReachesNoSecretOfTheSession);
    ASSERT_NE(outcome, -1) << "the check could not drop the super-user's rights";
    EXPECT_EQ(outcome, 1) << "see the lines starting with \"agent secrets:\"";
    EXPECT_TRUE(runFolders().isEmpty());
}

TEST(LocalCLITest, WhereNoPIDNamespaceCanBeMadeTheAgentDoesNotRun) {
    FakeAgent agent(LocalCLITool::claude, R"(#!/bin/sh
touch "$PROBE/ran"
printf '{"type":"result","subtype":"success","result":"ran"}'
)");
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    if (child == 0) {
        // A user namespace of its own in which no PID namespace may be made,
        // as on a system that allows none.
        if (::unshare(CLONE_NEWUSER) != 0) ::_exit(3);
        auto write = [](const char *path, const QByteArray &text) {
            const int fd = ::open(path, O_WRONLY);
            const bool done = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
            if (fd >= 0) ::close(fd);
            return done;
        };
        if (!write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1") ||
            !write("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1") ||
            !write("/proc/sys/user/max_pid_namespaces", "0"))
            ::_exit(4);
        try {
            agent.configuration.run("s", "p", {}, 30);
            ::_exit(1);
        } catch (const LocalCLIError &e) {
            ::_exit(e.kind() == LocalCLIError::sandboxUnavailable ? 0 : 10 + e.kind());
        } catch (...) {
            ::_exit(2);
        }
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no user namespace here to take PID namespaces away in";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the agent ran; 4: the namespace could not be set up; 10+: another error";
    EXPECT_FALSE(QFile::exists(agent.probe("ran")));
    EXPECT_TRUE(runFolders().isEmpty());
    EXPECT_FALSE(L10n::describe(LocalCLIError(LocalCLIError::sandboxUnavailable)).isEmpty());
}

TEST(LocalCLITest, AnAgentInstalledUnderTmpStillRunsFromItsOwnFolderOnly) {
    // Chosen from a folder in /tmp, which the sandbox keeps private: that
    // folder comes back, read-only, and nothing else of /tmp does.
    QTemporaryDir installed(QDir::tempPath() + "/agent-XXXXXX");
    QTemporaryDir beside(QDir::tempPath() + "/other-XXXXXX");
    ASSERT_TRUE(installed.isValid() && beside.isValid());
    QFile(beside.filePath("secret")).open(QIODevice::WriteOnly);
    const QString path = installed.filePath("claude");
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ncat > /dev/null\nr=\"\"\n"
                 "touch \"$(dirname \"$0\")/written\" 2> /dev/null && r=\"$r written\"\n"
                 "[ -e '" +
                 QFile::encodeName(beside.filePath("secret")) +
                 "' ] && r=\"$r beside\"\n"
                 "printf '{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"ran%s\"}' \"$r\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    LocalCLIConfiguration configuration;
    configuration.tool = LocalCLITool::claude;
    configuration.path = path;
    try {
        EXPECT_EQ(configuration.run("s", "p", {}, 30), "ran");
    } catch (const std::exception &e) {
        ADD_FAILURE() << "the agent run failed: " << e.what();
    }
    EXPECT_FALSE(QFile::exists(installed.filePath("written")));
    EXPECT_TRUE(runFolders().isEmpty());
}
