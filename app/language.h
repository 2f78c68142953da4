// The interface language. `gES` is chosen once at start-up from the user's
// first preferred language and read wherever a user-visible text is made.
#pragma once

namespace tq::app {

extern bool gES;

// True when the first preferred language ($LANGUAGE in order, else the
// locale) begins with "es".
bool firstLanguageIsSpanish();

// The text for the current language.
inline const char* tr(const char* es, const char* en) { return gES ? es : en; }

}  // namespace tq::app
