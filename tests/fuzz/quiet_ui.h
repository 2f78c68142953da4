// The user interface a fuzz target's AppDelegate talks to: it does nothing,
// counts alerts and answers them with each of `buttons` in turn.
#pragma once

#include <string>

#include "app/platform.h"

namespace tq::fuzz {

class QuietUi final : public app::Ui {
public:
    explicit QuietUi(unsigned buttons = 1) : buttons(buttons) {}
    int alert(const app::Alert&) override { return static_cast<int>(alerts++ % buttons); }
    void beep() override {}
    void setPasteboard(const std::string&) override {}
    void openAddress(const std::string&) override {}
    void showFolder(const std::string&) override {}
    std::string chooseFolder(const std::string&, const std::string&) override { return {}; }
    void setBadge(const std::string&) override {}
    void quit() override {}

    unsigned alerts = 0;

private:
    unsigned buttons;
};

}  // namespace tq::fuzz
