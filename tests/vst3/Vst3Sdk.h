#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <array>
#include <cstdint>
#include <utility>

// Holds one reference to a VST3 object and releases it at the end of its scope.
template <typename Interface>
class ComPtr
{
public:
    ComPtr() = default;
    explicit ComPtr (Interface* adopted) : object (adopted) {}
    ~ComPtr() { reset(); }

    ComPtr (ComPtr&& other) noexcept : object (std::exchange (other.object, nullptr)) {}
    ComPtr& operator= (ComPtr&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            object = std::exchange (other.object, nullptr);
        }
        return *this;
    }

    ComPtr (const ComPtr&) = delete;
    ComPtr& operator= (const ComPtr&) = delete;

    void reset()
    {
        if (object != nullptr)
            std::exchange (object, nullptr)->release();
    }

    // For an out-parameter (queryInterface, createInstance): the slot this pointer adopts.
    void** slot()
    {
        reset();
        return reinterpret_cast<void**> (&object);
    }

    Interface* get() const { return object; }
    Interface* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }

    // The same object through another of its interfaces; empty when it has none.
    template <typename Other>
    ComPtr<Other> as() const
    {
        ComPtr<Other> other;
        if (object != nullptr && object->queryInterface (Other::iid, other.slot()) != Steinberg::kResultOk)
            other.reset();
        return other;
    }

private:
    Interface* object = nullptr;
};

// A four-character code (like "Hlvx") as one 32-bit word, its first character in the highest byte.
inline std::uint32_t fourCharCode (const char* text)
{
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | std::uint8_t (text[i]);
    return code;
}

// A VST3 class identifier made of four words, in the byte order used off Windows (each word big-endian).
inline std::array<std::uint8_t, 16> classIdFromWords (std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    std::array<std::uint8_t, 16> id {};
    const std::uint32_t words[] = { a, b, c, d };
    for (size_t w = 0; w < 4; ++w)
        for (size_t byte = 0; byte < 4; ++byte)
            id[w * 4 + byte] = std::uint8_t (words[w] >> (24 - 8 * byte));
    return id;
}

inline std::array<std::uint8_t, 16> classIdOf (const Steinberg::TUID cid)
{
    std::array<std::uint8_t, 16> id {};
    for (size_t i = 0; i < id.size(); ++i)
        id[i] = std::uint8_t (cid[i]);
    return id;
}
