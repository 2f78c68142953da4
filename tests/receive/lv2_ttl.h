// One control port of a built LV2 bundle, read from its dsp.ttl the way a host
// reads it: range, default, toggle or enumeration, and scale points; and the
// check of a bundle's controls against what a host should read.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tq::test {

struct Lv2Control {
    bool found = false;
    double minimum = 0, maximum = 0, defaultValue = 0;
    bool toggled = false, enumeration = false;
    std::map<double, std::string> points;  // value -> label
};

// The control input port with `symbol` in `bundle`/dsp.ttl (found false if none).
Lv2Control readLv2Control(const std::string& bundle, const std::string& symbol);

// What a host should read of one control. `labels` are some of its scale points;
// a label may go on after the text given (a guest's name follows "Call g").
struct ExpectedLv2Control {
    const char* symbol;
    double minimum, maximum, defaultValue;
    bool toggled, enumeration;
    size_t points;
    std::map<double, std::string> labels;
};

// A GoogleTest failure for every difference between `bundle`'s controls and `expected`.
void expectLv2Controls(const std::string& bundle, const std::vector<ExpectedLv2Control>& expected);

}  // namespace tq::test
