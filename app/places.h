// Where TQ Call keeps its files on this desktop, from the XDG folders (GLib):
// settings in the config folder, sessions store in the data folder, log in the
// state folder, recordings under the videos folder.
#pragma once

#include <string>

namespace tq::app {

struct Places {
    std::string settingsFile;  // $XDG_CONFIG_HOME/TQ Call/settings.ini
    std::string storeFile;     // $XDG_DATA_HOME/TQ Call/sessions.json
    std::string logFile;       // $XDG_STATE_HOME/TQ Call/TQ Call.log
    std::string defaultRoot;   // videos folder (else ~/Videos) / "TQ Call"
    std::string downloads;     // the user's downloads folder
    std::string lockFile{};    // $XDG_CONFIG_HOME/TQ Call/instance.lock (InstanceLock)

    // Nothing is created here.
    static Places ofUser();
};

}  // namespace tq::app
