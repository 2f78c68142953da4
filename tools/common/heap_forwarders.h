// The malloc family replaced by forwarders to glibc's own entry points that
// first call tq::onHeapCall(), which the program defines: how tq-host and the
// plug-in churn test count heap calls made on an audio thread.
//
// Compile heap_forwarders.cpp into the executable itself (a static library's
// member might never be linked), and never under AddressSanitizer, whose
// allocator it would bypass. onHeapCall runs inside malloc: it must neither
// allocate nor lock.
#pragma once

namespace tq {

void onHeapCall();

}  // namespace tq
