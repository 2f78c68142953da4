#include "app/page_address.h"

#ifndef TQ_SERVER_HOST
#define TQ_SERVER_HOST "tarquel.example"
#endif

namespace tq::app {

std::string defaultStudioAddress() { return std::string("https://") + TQ_SERVER_HOST + "/call/studio"; }

std::string pageAddress(const std::string& studioURL, const std::string& room, const std::string& key,
                        int64_t nowSeconds, bool inSession) {
    std::string address = studioURL.empty() ? defaultStudioAddress() : studioURL;
    address += "?v=" + std::to_string(nowSeconds);
    if (inSession) address += "#r=" + room + "&k=" + key;
    return address;
}

}  // namespace tq::app
