/*
 * Reads the tone frequency from the environment on first use and keeps it in a function-local
 * static, which the on/off test also goes through.
 */
#include "SimTransport.h"

#include <charconv>

namespace gantrook::rewrite::engine
{
double parseSimTransportToneHz (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();

    double hz = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, hz, std::chars_format::fixed);

    // The number must fill the whole text: "440.5" passes, "440 Hz" gives 0.
    if (trimmed.empty() || error != std::errc() || stop != end)
        return 0.0;

    return hz >= 20.0 && hz <= 20000.0 ? hz : 0.0;
}

double simTransportToneHz()
{
    static const double toneHz = parseSimTransportToneHz (
        juce::SystemStats::getEnvironmentVariable ("VANTROPE_SIM_TRANSPORT", {}));
    return toneHz;
}

bool simTransportEnabled()
{
    return simTransportToneHz() > 0.0;
}
} // namespace gantrook::rewrite::engine
