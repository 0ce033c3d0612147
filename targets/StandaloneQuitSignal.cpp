#include <platform/TerminationSignal.h>

// Part of every standalone program, installed as the program loads.
[[maybe_unused]] static const bool quitsOnTermination = gantrook::rewrite::platform::forwardTerminationToInterrupt();
