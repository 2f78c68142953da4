// The real program in a Spanish locale (compiled here with localedef into a
// LOCPATH of the test's own, so the machine needs no generated locales):
// numbers in its log lines keep a decimal point, because the window shell
// puts LC_NUMERIC back to "C" after GTK took the locale from the environment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "app/settings.h"
#include "recordings_support.h"
#include "shell_support.h"

using namespace tq;

namespace {

// Opens a session, and on the reload that follows finishes a short recording,
// which logs "terminado <file> (<size> MB)" with one decimal.
const char* kRecorder = R"(<!doctype html><meta charset="utf-8"><body><script>
const tq = m => window.webkit.messageHandlers.tq.postMessage(m);
if (!location.hash.startsWith('#r=')) {
  tq({t: 'saveSessions', sessions: [{id: 's1', room: 'sala1', key: 'k1', title: 'Prueba'}]});
  tq({t: 'open', id: 's1'});
} else {
  tq({t: 'ready'});
  tq({t: 'chunk', gid: 'g1', take: 'Toma 1', kind: 'wav', ext: 'wav', name: 'Ana', b64: 'AAAAAAAAAAA=', off: 0,
      last: true});
}
</script>)";

bool runQuiet(const std::string& command) {
    gint status = -1;
    return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

std::string finishedLine(const std::string& log) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(" terminado ") != std::string::npos) return line;
    return {};
}

}  // namespace

TEST(ShellLocale, LogNumbersKeepADecimalPointInSpanish) {
    test::TempDir dir;
    const std::string locales = dir / "locales";
    g_mkdir_with_parents(locales.c_str(), 0700);
    ASSERT_TRUE(runQuiet("localedef -i es_ES -f UTF-8 '" + locales + "/es_ES.UTF-8'"));
    test::FixtureServer server(std::map<std::string, std::string>{{"/studio", kRecorder}});
    ASSERT_TRUE(server.ok());
    const std::string home = dir / "home";
    app::Settings(home + "/config/TQ Call/settings.ini").setText("studioURL", server.address("/studio"));
    const std::string env = "env HOME=" + home + " XDG_CONFIG_HOME=" + home + "/config XDG_DATA_HOME=" + home +
                            "/data XDG_STATE_HOME=" + home + "/state LOCPATH=" + locales +
                            " LC_ALL=es_ES.UTF-8 LANGUAGE=es ";
    GPid pid = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv((env + TQ_CALL_BINARY).c_str(), nullptr, &argv, nullptr));
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                              nullptr, &pid, nullptr));
    g_strfreev(argv);
    const std::string log = home + "/state/TQ Call/TQ Call.log";
    const bool finished = test::waitUntil([&] { return !finishedLine(log).empty(); }, 60);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
    ASSERT_TRUE(finished);
    const std::string line = finishedLine(log);
    EXPECT_EQ(line.rfind(" (0.0 MB)"), line.size() - 9) << line;
}
