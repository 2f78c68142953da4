// Page and user interface stand-ins that record what the core asks of them,
// as headless mode does.
#pragma once

#include <string>
#include <vector>

#include "app/platform.h"

namespace tq::test {

struct RecordingPage : app::Page {
    std::vector<std::string> scripts, loads;
    void evaluate(const std::string& script) override { scripts.push_back(script); }
    void load(const std::string& address) override { loads.push_back(address); }
};

struct RecordingUi : app::Ui {
    std::vector<std::string> badges, shown;
    int alert(const app::Alert&) override { return 0; }
    void beep() override {}
    void setPasteboard(const std::string&) override {}
    void openAddress(const std::string&) override {}
    void showFolder(const std::string& path) override { shown.push_back(path); }
    std::string chooseFolder(const std::string&, const std::string&) override { return {}; }
    void setBadge(const std::string& text) override { badges.push_back(text); }
    void quit() override {}
};

}  // namespace tq::test
