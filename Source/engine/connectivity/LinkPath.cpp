/*
 * Turns a candidate kind number into a short word; both reflexive kinds give DIRECT.
 */
#include "LinkPath.h"

namespace gantrook::rewrite::engine
{
juce::String linkPathName (int32_t pathKind)
{
    switch (static_cast<LinkPathKind> (pathKind))
    {
        case LinkPathKind::host:
            return "LAN";
        case LinkPathKind::serverReflexive:
        case LinkPathKind::peerReflexive:
            return "DIRECT";
        case LinkPathKind::relayed:
            return "RELAY";
        case LinkPathKind::unknown:
            break;
    }
    // Also reached by a number outside the enum, such as 7, which matches no case.
    return juce::String::fromUTF8 ("\xe2\x80\xa6");
}
} // namespace gantrook::rewrite::engine
