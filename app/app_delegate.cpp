#include "app/app_delegate.h"


#include <ctime>

#include "app/language.h"
#include "app/page_address.h"

namespace tq::app {

AppDelegate::AppDelegate(Platform p, AudioBridge::Names rings) : platform(p), ringNames(std::move(rings)) {}

AppDelegate::~AppDelegate() { finish(); }

void AppDelegate::start() {
    gES = firstLanguageIsSpanish();
    log.open(platform.places.logFile);
    audio.openRings(log, ringNames);
    loadPage();
    firstPump = MainLoop::later(0, [this] {
        firstPump = 0;
        pumpOut();
    });
    outTimer = MainLoop::every(10, [this] { pumpOut(); });
    platform.displays.applyProgram();
}

void AppDelegate::finish() {
    MainLoop::cancel(firstPump);
    MainLoop::cancel(outTimer);
    firstPump = outTimer = 0;
}

void AppDelegate::pumpOut() {
    if (pageReady) audio.pumpOut(platform.page);
}

void AppDelegate::loadPage() {
    pageReady = false;
    audio.forgetRates();
    platform.page.load(pageAddress(platform.settings.text("studioURL"), std::string(), std::string(),
                                   static_cast<int64_t>(time(nullptr)), false));
}

void AppDelegate::sendProgramState() {
    const bool inUse = platform.displays.programScreenFound() || !platform.settings.text("hdmiAudio").empty();
    evaluate(std::string("window.tqProgramState && tqProgramState(") + (inUse ? "true" : "false") + ")");
}

}  // namespace tq::app
