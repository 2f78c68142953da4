// Picks the screen by the address's fragment: "#r=" the call, "#sala" or
// "#hdmi" a program window, anything else the home screen.
'use strict';

document.documentElement.lang = tq.es ? 'es' : 'en';
for (const e of document.querySelectorAll('[data-es]')) e.textContent = tq.tr(e.dataset.es, e.dataset.en);
if (location.hash.startsWith('#r=')) Call.show();
else if (location.hash === '#sala' || location.hash === '#hdmi') Program.show(location.hash.slice(1));
else Home.show();
