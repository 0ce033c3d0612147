/*
 * Masks, tidies and classifies pairing codes of three hyphen-joined words. normalizeShareCode()
 * accepts loose separators and surplus leading words, while classifyShareCode() judges text as it
 * stands and takes a hyphen as the sole separator, so "amber fox lamp" is invalid until
 * normalized. The functions keep no state.
 */
#include "ShareCode.h"

namespace gantrook::rewrite::shell
{
namespace
{
constexpr int minWordLength = 3;
constexpr int maxWordLength = 12;
constexpr int wordsInCode = 3;

bool isAsciiLowerLetter (juce::juce_wchar c) { return c >= 'a' && c <= 'z'; }
} // namespace

juce::String maskPairingCode (const juce::String&)
{
    return juce::String::fromUTF8 ("\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2-"
                                   "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2-"
                                   "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2");
}

juce::String normalizeShareCode (const juce::String& text)
{
    auto s = text.trim().toLowerCase().replaceCharacter (' ', '-').replaceCharacter ('.', '-');
    for (const juce::juce_wchar separator : { (juce::juce_wchar) 0x00b7, (juce::juce_wchar) 0x2022, (juce::juce_wchar) 0x2013, (juce::juce_wchar) 0x2014 })
        s = s.replaceCharacter (separator, '-');

    // Empty words go before the count is cut to three, or doubled separators would push out real
    // words. "Code: Amber  Fox.Lamp" loses "code:" and becomes "amber-fox-lamp". Removing from the
    // back keeps the remaining indices valid.
    juce::StringArray words;
    words.addTokens (s, "-", {});
    for (int i = words.size(); --i >= 0;)
        if (words[i].trim().isEmpty())
            words.remove (i);
    while (words.size() > wordsInCode)
        words.remove (0);
    return words.joinIntoString ("-");
}

int classifyShareCode (const juce::String& text)
{
    const auto s = text.trim().toLowerCase();
    if (s.isEmpty())
        return shareCodeEmpty;

    int words = 1, hyphens = 0, wordLength = 0;
    bool shortWordBeforeHyphen = false, longWord = false, foreign = false;
    for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '-')
        {
            ++hyphens;
            ++words;
            // A short word is still open to typing until a hyphen ends it: "am" is incomplete,
            // "am-" is invalid.
            shortWordBeforeHyphen = shortWordBeforeHyphen || wordLength < minWordLength;
            wordLength = 0;
        }
        else if (isAsciiLowerLetter (c))
        {
            longWord = longWord || ++wordLength > maxWordLength;
        }
        else
            foreign = true;
    }
    // The last word has no hyphen after it, so its length is checked here. "amber-fox-" counts
    // three words, but the last has length 0, which leaves the code incomplete.
    const auto everyWordWhole = wordLength >= minWordLength && ! shortWordBeforeHyphen;

    if (foreign || longWord || shortWordBeforeHyphen || hyphens > wordsInCode - 1)
        return shareCodeInvalid;
    return words == wordsInCode && everyWordWhole ? shareCodeComplete : shareCodeIncomplete;
}

} // namespace gantrook::rewrite::shell
