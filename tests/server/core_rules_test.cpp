// The core's smaller rules: text cleaning, TURN credentials, per-address
// counts, versions and the settings file.
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>

#include "server/address_limit.h"
#include "server/config.h"
#include "server/ice_servers.h"
#include "server/releases.h"
#include "server/secrets.h"
#include "server/text_rules.h"

namespace tq::server {
namespace {

TEST(ServerRules, RoomsAndKeys) {
    // Six characters pass and five fail, 64 pass and 65 fail. The other two refusals have fitting
    // lengths, so they fail on a character: a space and a non-ASCII letter.
    EXPECT_TRUE(isValidRoom("Xk3_a-"));
    EXPECT_TRUE(isValidRoom(std::string(64, 'a')));
    EXPECT_FALSE(isValidRoom("Xk3_a"));
    EXPECT_FALSE(isValidRoom(std::string(65, 'a')));
    EXPECT_FALSE(isValidRoom("room one"));
    EXPECT_FALSE(isValidRoom("salón-1"));
    // Keyed rooms: the mark and exactly 22 base64url characters.
    EXPECT_TRUE(isValidRoom("~S-ot27Rfr6Qu0UB-hnPQ2N"));
    EXPECT_TRUE(isKeyedRoom("~S-ot27Rfr6Qu0UB-hnPQ2N"));
    // Also 23 characters long, like a real keyed room, so length alone does not decide: without
    // the leading mark it is not keyed.
    EXPECT_FALSE(isKeyedRoom("Xk3_a-S-ot27Rfr6Qu0UB-h"));
    // In order: 21 characters after the mark, 23 of them, a plus sign, a second mark, the mark at
    // the end. isValidRoom must refuse them too, so a damaged keyed room does not pass as a typed
    // one.
    for (const char* bad : {"~S-ot27Rfr6Qu0UB-hnPQ2", "~S-ot27Rfr6Qu0UB-hnPQ2Nx", "~S-ot27Rfr6Qu0UB+hnPQ2N",
                            "~~-ot27Rfr6Qu0UB-hnPQ2N", "S-ot27Rfr6Qu0UB-hnPQ2N~"}) {
        EXPECT_FALSE(isValidRoom(bad)) << bad;
        EXPECT_FALSE(isKeyedRoom(bad)) << bad;
    }
    EXPECT_TRUE(isValidKey("9fQ~!#$%"));
    EXPECT_FALSE(isValidKey("1234567"));
    EXPECT_FALSE(isValidKey(std::string(129, 'k')));
    // Nine bytes, so the length fits and the DEL character is what refuses it. The literal is
    // split because the hex escape would otherwise take in the digits after it.
    EXPECT_FALSE(isValidKey("key\x7f" "12345"));
}

TEST(ServerRules, NamesAndTakesAreCleaned) {
    const struct {
        // The input, then what cleanName and cleanTake make of it. Names are trimmed and fall back
        // to Guest; takes keep their outer spaces and may be empty. Of a colour sequence just the
        // escape byte goes, and the rest stays as text. In the last case the cut at 64 leaves 40
        // letters and 24 spaces, so a name must be trimmed after the cut as well.
        std::string in, name, take;
    } cases[] = {
        {"  Ana  ", "Ana", "  Ana  "},
        {"", "Guest", ""},
        {" \t\n ", "Guest", "  "},
        {"Jos\xc3\xa9\x1b[31m", "José[31m", "José[31m"},
        {"a\xc2\x85" "b", "ab", "ab"},  // U+0085 is a control
        {std::string(70, 'n'), std::string(64, 'n'), std::string(70, 'n')},
        {std::string(40, 'x') + std::string(40, ' ') + "y", std::string(40, 'x'), std::string(40, 'x') + std::string(40, ' ') + "y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanName(c.in), c.name) << c.in;
        EXPECT_EQ(cleanTake(c.in), c.take) << c.in;
    }
    // Cut at 64 characters, not bytes, and never inside one.
    std::string accents;
    // 70 letters of two bytes make 140 bytes; the cut keeps 64 letters, hence 128 bytes.
    for (int i = 0; i < 70; ++i) accents += "\xc3\xb1";
    EXPECT_EQ(cleanName(accents).size(), 128u);
    EXPECT_EQ(cleanTake(std::string(100, 't')).size(), 96u);
}

TEST(ServerRules, TurnCredentialFollowsCoturnsSharedSecretScheme) {
    // Python: base64(hmac.new(b"north", b"1765990000:7c1e0a2b3c4d5e6f", sha1).digest())
    EXPECT_EQ(turnCredential("north", "1765990000:7c1e0a2b3c4d5e6f"), "24JajVqzRXy5j7akGQU8YZv9c90=");
    IceConfig c{{}, {"turn:t.example:3478"}, "", 60};
    EXPECT_EQ(iceServersJson(c, "studio", 0), "[]") << "no secret: no TURN";
    // The TURN server is still configured, yet the answer lists just the STUN servers, both in one
    // entry.
    c.stun = {"stun:a", "stun:b"};
    EXPECT_EQ(iceServersJson(c, "studio", 0), "[{\"urls\":[\"stun:a\",\"stun:b\"]}]");
}

TEST(ServerRules, AddressCountsAndForwardedAddresses) {
    AddressLimit limit(2);
    EXPECT_TRUE(limit.take("10.0.0.1"));
    EXPECT_TRUE(limit.take("10.0.0.1"));
    // A refused take must not be counted: the give below then brings the count from 2 to 1, and
    // the next take fits again.
    EXPECT_FALSE(limit.take("10.0.0.1"));
    EXPECT_TRUE(limit.take("10.0.0.2"));
    limit.give("10.0.0.1");
    EXPECT_TRUE(limit.take("10.0.0.1"));
    limit.give("10.0.0.9");  // never taken: no effect
    EXPECT_EQ(limit.count("10.0.0.9"), 0u);

    const std::vector<std::string> proxies{"127.0.0.1"};
    // The peer is a listed proxy, so the last entry counts: the nearest proxy appended that one,
    // while earlier entries may come from the client itself. A null or blank header leaves the
    // peer's own address.
    EXPECT_EQ(clientAddress("127.0.0.1", "203.0.113.5, 198.51.100.7", proxies), "198.51.100.7");
    EXPECT_EQ(clientAddress("127.0.0.1", nullptr, proxies), "127.0.0.1");
    EXPECT_EQ(clientAddress("127.0.0.1", " ", proxies), "127.0.0.1");
    EXPECT_EQ(clientAddress("203.0.113.5", "10.9.9.9", proxies), "203.0.113.5") << "only a trusted proxy's header counts";
}

TEST(ServerRules, VersionsCompareNumberByNumber) {
    const struct {
        const char* a;
        const char* b;
        // The expected sign of compareVersions(a, b). Missing parts count as zero, so 1.4 equals
        // 1.4.0, and parts compare as numbers, so 0.10 is above 0.9.
        int order;
    } cases[] = {{"1.4.0", "1.4", 0}, {"0.10", "0.9", 1}, {"0.1", "0.10", -1}, {"2", "1.99.99", 1}, {"1.0.1", "1.0.1", 0}};
    for (const auto& c : cases) {
        // Results are reduced to their sign, so compareVersions may return other values than 1 and
        // -1. The swapped call below must give the opposite sign.
        EXPECT_EQ(compareVersions(c.a, c.b) > 0 ? 1 : compareVersions(c.a, c.b) < 0 ? -1 : 0, c.order) << c.a << " " << c.b;
        EXPECT_EQ(compareVersions(c.b, c.a) > 0 ? 1 : compareVersions(c.b, c.a) < 0 ? -1 : 0, -c.order);
    }
    EXPECT_EQ(packageVersion("tq-call_1.4.0_amd64.deb"), "1.4.0");
    // In order: no architecture, an empty version, an empty part, a trailing dot, a letter, a
    // ten-digit number, a signature's suffix, another package, a space in the architecture.
    for (const char* bad : {"tq-call_1.4.0.deb", "tq-call__amd64.deb", "tq-call_1..4_amd64.deb", "tq-call_1.4._amd64.deb",
                            "tq-call_v1_amd64.deb", "tq-call_1234567890_amd64.deb", "tq-call_1_amd64.deb.sig",
                            "other_1_amd64.deb", "tq-call_1_amd 64.deb"})
        EXPECT_EQ(packageVersion(bad), std::nullopt) << bad;
}

// One loadConfig run and whether it should succeed. A file of "-" makes the test pass --config
// with a path that does not exist.
struct ConfigCase {
    const char* what;
    std::string file;  // "" for none
    std::vector<const char*> flags;
    bool ok;
};

TEST(ServerRules, SettingsFromTheFileAndFlagsOverIt) {
    gchar* dir = g_dir_make_tmp("tq-config-XXXXXX", nullptr);
    const std::string path = std::string(dir) + "/server.ini";
    const ConfigCase cases[] = {
        {"file then flags", "[server]\nport = 9000\nturn = turn:a:3478?transport=udp, turn:a:3478?transport=tcp\n"
                            "turn-secret = s\nmax-rooms = 5\n", {"--port", "9100", "--studio=/srv/studio"}, true},
        {"unknown key", "[server]\nbogus = 1\n", {}, false},
        {"unknown flag", "", {"--bogus", "1"}, false},
        {"port out of range", "", {"--port", "70000"}, false},
        {"not a number", "[server]\nmax-per-address = many\n", {}, false},
        {"no loop", "", {"--threads", "0"}, false},
        {"more loops than a connection's number can name", "", {"--threads", "65"}, false},
        {"certificate without key", "", {"--tls-certificate", "/c.pem"}, false},
        {"flag without value", "", {"--port"}, false},
        {"missing file", "-", {}, false},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> argv{"tq-studio-server"};
        // argv holds bare pointers into this string, so it is declared outside the branches to
        // live until loadConfig has returned.
        std::string configFlag;
        if (c.file == "-") {
            configFlag = "--config=" + std::string(dir) + "/missing.ini";
            argv.push_back(configFlag.c_str());
        } else if (!c.file.empty()) {
            // The temporary stream closes at the end of the statement, so the text is written out
            // before loadConfig opens the file. It replaces the text of an earlier case.
            std::ofstream(path) << c.file;
            configFlag = "--config=" + path;
            argv.push_back(configFlag.c_str());
        }
        argv.insert(argv.end(), c.flags.begin(), c.flags.end());
        std::string error;
        const auto config = loadConfig(static_cast<int>(argv.size()), argv.data(), Config{}, error);
        EXPECT_EQ(config.has_value(), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
    // Later cases overwrote the file, so the first one is written again to check the values
    // themselves. The file says port 9000 and the flag 9100, and the flag must win.
    std::ofstream(path) << cases[0].file;
    const std::string flag = "--config=" + path;
    const char* argv[] = {"tq-studio-server", flag.c_str(), "--port", "9100"};
    std::string error;
    const auto config = loadConfig(4, argv, Config{}, error);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->port, 9100);
    EXPECT_EQ(config->maxRooms, 5u);
    EXPECT_EQ(config->ice.turn, (std::vector<std::string>{"turn:a:3478?transport=udp", "turn:a:3478?transport=tcp"}));
    EXPECT_EQ(config->maxPerAddress, 64u) << "the default";
    // The file goes first because g_rmdir removes only an empty folder.
    g_remove(path.c_str());
    g_rmdir(dir);
    g_free(dir);
}

// The studio page makes the same room from the key (SHA-256 of "tq-room:"
// and the key, base64url): these were worked out apart from both.
TEST(ServerRules, KeyedRoomComesFromItsKeyAlone) {
    // libsodium has to be initialised before its functions are used, so the test stops here if
    // that fails.
    ASSERT_TRUE(sodiumReady());
    EXPECT_EQ(roomOfKey("key-12345678"), "~S-ot27Rfr6Qu0UB-hnPQ2N");
    EXPECT_EQ(roomOfKey("keykeykeykeykey1"), "~NURbdpdV8IUBBwK494q6QE");
    EXPECT_TRUE(keyOpensRoom("key-12345678", "~S-ot27Rfr6Qu0UB-hnPQ2N"));
    // Near misses: a key with another last digit, a room whose last letter differs in case, and a
    // room one character short.
    EXPECT_FALSE(keyOpensRoom("key-12345679", "~S-ot27Rfr6Qu0UB-hnPQ2N"));
    EXPECT_FALSE(keyOpensRoom("key-12345678", "~S-ot27Rfr6Qu0UB-hnPQ2n"));
    EXPECT_FALSE(keyOpensRoom("key-12345678", "~S-ot27Rfr6Qu0UB-hnPQ2"));
}

}  // namespace
}  // namespace tq::server
