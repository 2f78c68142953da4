/*
 * Reads one control port out of a bundle's dsp.ttl by plain text search, with no Turtle parser,
 * and compares such ports with expected values. The reader finds the symbol, widens to the port
 * block around it and searches only that block, so a neighbouring port's numbers cannot leak in.
 * It therefore depends on the exact spacing and indentation of the file. The check reads the file
 * afresh for each expected control.
 */
#include "tests/receive/lv2_ttl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

namespace tq::test {

namespace {
// A key that is absent gives 0, the same as a written 0, so the caller cannot tell the two apart.
double number(const std::string& block, const std::string& key) {
    std::smatch m;
    return std::regex_search(block, m, std::regex(key + R"(\s+([-0-9.eE+]+))")) ? std::stod(m[1]) : 0.0;
}
}  // namespace

Lv2Control readLv2Control(const std::string& bundle, const std::string& symbol) {
    std::ifstream in(bundle + "/dsp.ttl");
    // A file that cannot be opened leaves the text empty; the symbol search then fails and the
    // control comes back with found false.
    const std::string ttl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Lv2Control control;
    // A port is the block from its type to its closing "\n\t]"; scale points close with "\n\t\t]".
    const auto at = ttl.find("lv2:symbol \"" + symbol + "\"");
    if (at == std::string::npos) return control;
    const auto begin = ttl.rfind("a lv2:InputPort , lv2:ControlPort", at);
    const auto end = ttl.find("\n\t]", at);
    // The first block end after the type must also be the first after the symbol. If an end lies
    // between them, the type belongs to an earlier port and the symbol's own port is of another
    // kind.
    if (begin == std::string::npos || end == std::string::npos || ttl.find("\n\t]", begin) != end) return control;
    const std::string block = ttl.substr(begin, end - begin);

    control.found = true;
    control.minimum = number(block, "lv2:minimum");
    control.maximum = number(block, "lv2:maximum");
    control.defaultValue = number(block, "lv2:default");
    control.toggled = block.find("lv2:toggled") != std::string::npos;
    control.enumeration = block.find("lv2:enumeration") != std::string::npos;
    // Group 1 is the label and group 2 the value; the pattern needs the label written first.
    const std::regex point(R"re(rdfs:label\s+"([^"]*)"\s*;\s*rdf:value\s+([-0-9.eE+]+))re");
    for (std::sregex_iterator i(block.begin(), block.end(), point), e; i != e; ++i)
        control.points[std::stod((*i)[2])] = (*i)[1];
    return control;
}

void expectLv2Controls(const std::string& bundle, const std::vector<ExpectedLv2Control>& expected) {
    for (const auto& c : expected) {
        const auto control = readLv2Control(bundle, c.symbol);
        // A missing control ends the whole check here, so the controls after it in the list are
        // not compared.
        ASSERT_TRUE(control.found) << c.symbol;
        EXPECT_EQ(control.minimum, c.minimum) << c.symbol;
        EXPECT_EQ(control.maximum, c.maximum) << c.symbol;
        EXPECT_EQ(control.defaultValue, c.defaultValue) << c.symbol;
        EXPECT_EQ(control.toggled, c.toggled) << c.symbol;
        EXPECT_EQ(control.enumeration, c.enumeration) << c.symbol;
        EXPECT_EQ(control.points.size(), c.points) << c.symbol;
        for (const auto& [value, label] : c.labels) {
            const auto point = control.points.find(value);
            ASSERT_NE(point, control.points.end()) << c.symbol << " " << value;
            // A match at position 0 means the label starts with the expected text; whatever
            // follows is accepted.
            EXPECT_EQ(point->second.rfind(label, 0), 0u) << c.symbol << " " << value << ": " << point->second;
        }
    }
}

}  // namespace tq::test
