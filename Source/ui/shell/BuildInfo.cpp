#include "BuildInfo.h"

namespace gantrook::rewrite::shell
{
juce::String productVersion()
{
    return VANTROPE_VERSION;
}

// The compiler's clock: our build machines and CI keep UTC.
juce::String buildStamp()
{
    return juce::String (__DATE__ " " __TIME__) + " UTC";
}

} // namespace gantrook::rewrite::shell
