#include "MountTable.h"

namespace gantrook::rewrite::platform
{
namespace
{
/** The table writes a space, tab, newline or backslash in a field as a backslash and three octal digits. */
juce::String unescapeOctal (const juce::String& field)
{
    juce::String out;
    for (int i = 0; i < field.length(); ++i)
    {
        const auto digits = field.substring (i + 1, i + 4);
        if (field[i] == '\\' && digits.length() == 3 && digits.containsOnly ("01234567"))
        {
            const auto value = ((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0');
            out << juce::String::charToString ((juce::juce_wchar) value);
            i += 3;
            continue;
        }
        out << juce::String::charToString (field[i]);
    }
    return out;
}
} // namespace

std::vector<Mount> parseMountTable (const juce::String& text)
{
    std::vector<Mount> mounts;
    juce::StringArray lines;
    lines.addLines (text);
    for (const auto& line : lines)
    {
        auto fields = juce::StringArray::fromTokens (line, " \t", {});
        fields.removeEmptyStrings();
        if (fields.size() >= 3)
            mounts.push_back ({ unescapeOctal (fields[1]), unescapeOctal (fields[2]) });
    }
    return mounts;
}

std::vector<Mount> mountedFileSystems()
{
    // Read to its end: the kernel reports no size for it.
    juce::FileInputStream in (juce::File ("/proc/self/mounts"));
    if (! in.openedOk())
        return {};
    return parseMountTable (in.readEntireStreamAsString());
}
} // namespace gantrook::rewrite::platform
