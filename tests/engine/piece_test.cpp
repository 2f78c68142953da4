#include "engine/piece.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tq::engine;

const std::string kGid = "7c1e00ff7c1e00ff";

// "TQP1", the header's length, the header, the bytes; `length` overrides the
// length field when not negative.
std::vector<uint8_t> message(const std::string& header, std::size_t bytes = 0, long length = -1,
                             const char* magic = "TQP1") {
    std::vector<uint8_t> m(magic, magic + 4);
    const std::size_t h = length < 0 ? header.size() : static_cast<std::size_t>(length);
    m.push_back(static_cast<uint8_t>(h & 0xff));
    m.push_back(static_cast<uint8_t>(h >> 8));
    m.insert(m.end(), header.begin(), header.end());
    for (std::size_t i = 0; i < bytes; ++i) m.push_back(static_cast<uint8_t>(i * 7));
    return m;
}

struct RefusedCase {
    const char* what;
    std::vector<uint8_t> msg;
    const char* why;
    bool toldToGuest;  // seq and pi could be read
};

TEST(Piece, MalformedPiecesAreRefusedWithAReason) {
    const std::string ids = "\"seq\":17,\"pi\":4";
    std::vector<uint8_t> tooLarge = message("{" + ids + "}", 65536 - 6 - 17 + 1);
    std::vector<uint8_t> justFits = message("{" + ids + "}", 65536 - 6 - 17);
    ASSERT_EQ(justFits.size(), 65536u);
    const RefusedCase cases[] = {
        {"more than 64 KiB", tooLarge, "too large", false},
        {"no magic", message("{}", 0, -1, "TQP2"), "bad magic", false},
        {"shorter than the fixed part", std::vector<uint8_t>{'T', 'Q', 'P', '1', 2}, "bad magic", false},
        {"a header length of 1", message("{", 0), "bad header length", false},
        {"a header length of 4097", message("{}", 5000, 4097), "bad header length", false},
        {"a header length past the end", message("{}", 0, 40), "bad header length", false},
        {"a header that is no JSON", message("{\"seq\":1,", 3), "bad header", false},
        {"a header that is an array", message("[1,2]", 3), "bad header", false},
        {"a header that is no UTF-8", message("{\"take\":\"\xff\"}", 3), "bad header", false},
        {"a take that is a number", message("{" + ids + ",\"take\":3}"), "bad take", true},
        {"an upper-case ext", message("{" + ids + ",\"ext\":\"MP4\"}"), "bad ext", true},
        {"an empty ext", message("{" + ids + ",\"ext\":\"\"}"), "bad ext", true},
        {"an ext of 9 characters", message("{" + ids + ",\"ext\":\"abcdefghi\"}"), "bad ext", true},
        {"an ext with a dot", message("{" + ids + ",\"ext\":\"a.b\"}"), "bad ext", true},
        {"an ext with a slash", message("{" + ids + ",\"ext\":\"/etc\"}"), "bad ext", true},
        {"a rate in text", message("{" + ids + ",\"sr\":\"48000\"}"), "bad sr", true},
        {"a fractional channel count", message("{" + ids + ",\"ch\":1.5}"), "bad ch", true},
        {"bits beyond 32 bits", message("{" + ids + ",\"bits\":4294967296}"), "bad bits", true},
        {"a negative offset", message("{" + ids + ",\"off\":-1}"), "bad off", true},
        {"an offset in text", message("{" + ids + ",\"off\":\"0\"}"), "bad off", true},
        {"an offset of 2^40", message("{" + ids + ",\"off\":1099511627776}"), "offset past the limit", true},
        {"an offset whose end reaches 2^40", message("{" + ids + ",\"off\":1099511627775}", 1),
         "offset past the limit", true},
        {"last as a number", message("{" + ids + ",\"last\":1}"), "bad last", true},
    };
    for (const RefusedCase& c : cases) {
        Piece p;
        PieceRefusal r;
        EXPECT_FALSE(parsePiece(c.msg.data(), c.msg.size(), kGid, p, r)) << c.what;
        EXPECT_EQ(r.why, c.why) << c.what;
        EXPECT_EQ(r.hasIds, c.toldToGuest) << c.what;
        const std::string told = "{\"t\":\"refused\",\"seq\":17,\"pi\":4,\"why\":\"" + std::string(c.why) + "\"}";
        EXPECT_EQ(refusedMessage(r), c.toldToGuest ? told : "") << c.what;
    }
    Piece p;
    PieceRefusal r;
    EXPECT_TRUE(parsePiece(justFits.data(), justFits.size(), kGid, p, r)) << r.why;
    EXPECT_EQ(p.size, 65536u - 6 - 17);
}

TEST(Piece, AWellFormedPieceCarriesItsFieldsAndTheSlotsGid) {
    const std::vector<uint8_t> m = message(
        "{\"gid\":\"0000000000000000\",\"take\":\"Take 3\",\"kind\":\"wav\",\"ext\":\"wav\",\"name\":\"Ana\","
        "\"sr\":44100,\"ch\":1,\"bits\":16,\"off\":1099511627000,\"last\":true,\"prio\":0,\"seq\":\"s-17\","
        "\"pi\":{\"n\":4}}",
        300);
    Piece p;
    PieceRefusal r;
    ASSERT_TRUE(parsePiece(m.data(), m.size(), kGid, p, r)) << r.why;
    EXPECT_EQ(p.gid, kGid);  // never the header's
    EXPECT_EQ(p.take, "Take 3");
    EXPECT_EQ(p.kind, "wav");
    EXPECT_EQ(p.ext, "wav");
    EXPECT_EQ(p.name, "Ana");
    EXPECT_EQ(p.sr, 44100);
    EXPECT_EQ(p.ch, 1);
    EXPECT_EQ(p.bits, 16);
    EXPECT_EQ(p.off, 1099511627000u);
    EXPECT_TRUE(p.last);
    ASSERT_EQ(p.size, 300u);
    EXPECT_EQ(p.data, m.data() + m.size() - 300);
    EXPECT_EQ(p.data[299], static_cast<uint8_t>(299 * 7));
    EXPECT_EQ(ackOf(p).dump(), "{\"gid\":\"" + kGid + "\",\"take\":\"Take 3\",\"prio\":0,\"seq\":\"s-17\",\"pi\":{\"n\":4}}");
}

TEST(Piece, MissingFieldsTakeTheChunkDefaults) {
    const std::vector<uint8_t> m = message("{\"sr\":0}");
    Piece p;
    PieceRefusal r;
    ASSERT_TRUE(parsePiece(m.data(), m.size(), kGid, p, r)) << r.why;
    EXPECT_EQ(p.take, "Toma");
    EXPECT_EQ(p.kind, "video");
    EXPECT_EQ(p.ext, "bin");
    EXPECT_EQ(p.name, "Invitado");
    EXPECT_EQ(p.sr, 48000);
    EXPECT_EQ(p.ch, 2);
    EXPECT_EQ(p.bits, 24);
    EXPECT_EQ(p.off, 0u);
    EXPECT_FALSE(p.last);
    EXPECT_EQ(p.size, 0u);
    EXPECT_EQ(ackOf(p).dump(), "{\"gid\":\"" + kGid + "\",\"take\":\"Toma\",\"prio\":0,\"seq\":0,\"pi\":0}");
}

TEST(Piece, AcknowledgementsSplitIntoMessagesThatFitTheChannel) {
    struct Case {
        std::size_t acks, takeBytes, messages;
    } cases[] = {{0, 10, 0}, {1, 10, 1}, {300, 10, 1}, {300, 1000, 5}};
    for (const Case& c : cases) {
        Json acks = Json::array();
        for (std::size_t i = 0; i < c.acks; ++i)
            acks.push_back(Json{{"gid", kGid}, {"take", std::string(c.takeBytes, 't')}, {"prio", 0}, {"seq", i}, {"pi", 0}});
        const std::vector<std::string> out = ackMessages(acks);
        EXPECT_EQ(out.size(), c.messages) << c.acks << " acks of " << c.takeBytes;
        std::size_t next = 0;
        for (const std::string& text : out) {
            EXPECT_LE(text.size(), 65536u);
            const Json j = Json::parse(text);
            EXPECT_EQ(j["t"], "ack");
            for (const Json& a : j["acks"]) EXPECT_EQ(a["seq"], next++);
        }
        EXPECT_EQ(next, c.acks);
    }
}

}  // namespace
