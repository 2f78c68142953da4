// One control port of a built LV2 bundle, read from its dsp.ttl the way a host
// reads it: range, default, toggle or enumeration, and scale points.
#pragma once

#include <map>
#include <string>

namespace tq::test {

struct Lv2Control {
    bool found = false;
    double minimum = 0, maximum = 0, defaultValue = 0;
    bool toggled = false, enumeration = false;
    std::map<double, std::string> points;  // value -> label
};

// The control input port with `symbol` in `bundle`/dsp.ttl (found false if none).
Lv2Control readLv2Control(const std::string& bundle, const std::string& symbol);

}  // namespace tq::test
