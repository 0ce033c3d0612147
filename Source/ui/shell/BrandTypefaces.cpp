#include "BrandTypefaces.h"

#include "LayeredTypeface.h"

#include <UiFontData.h>

#include <array>
#include <mutex>

namespace gantrook::rewrite::shell
{
namespace
{
struct FontBytes
{
    const char* data;
    int size;
};

LayeredTypeface::Layer layerOf (FontBytes bytes)
{
    return { juce::Typeface::createSystemTypefaceFor (bytes.data, (size_t) bytes.size),
             GlyphCoverage::ofFontData (bytes.data, (size_t) bytes.size) };
}

juce::Typeface::Ptr layered (const char* family, const char* style, std::initializer_list<FontBytes> faces)
{
    std::vector<LayeredTypeface::Layer> layers;
    for (const auto& bytes : faces)
        layers.push_back (layerOf (bytes));
    return new LayeredTypeface (family, style, std::move (layers));
}

// DM Mono comes in two subsets, latin and latin-ext; the second covers the accented letters of
// names typed in other European languages. The web subsets name each weight a family of its own
// ("DM Mono Medium"), so the faces are named here.
juce::Typeface::Ptr makeFace (BrandFace face)
{
    using namespace UiFontData;
    const FontBytes sansFallback { DejaVuSans_ttf, DejaVuSans_ttfSize };
    const FontBytes monoFallback { DejaVuSansMono_ttf, DejaVuSansMono_ttfSize };

    switch (face)
    {
        case BrandFace::sansHeavy:
            return layered ("Inter", "SemiBold", { { InterSemiBold_otf, InterSemiBold_otfSize }, sansFallback });
        case BrandFace::monoRegular:
            return layered ("DM Mono", "Regular", { { dmmonolatin400normal_ttf, dmmonolatin400normal_ttfSize },
                              { dmmonolatinext400normal_ttf, dmmonolatinext400normal_ttfSize },
                              monoFallback });
        case BrandFace::monoHeavy:
            return layered ("DM Mono", "Medium", { { dmmonolatin500normal_ttf, dmmonolatin500normal_ttfSize },
                              { dmmonolatinext500normal_ttf, dmmonolatinext500normal_ttfSize },
                              monoFallback });
        case BrandFace::sansRegular:
        default:
            return layered ("Inter", "Regular", { { InterRegular_otf, InterRegular_otfSize }, sansFallback });
    }
}
/** Holds the parsed faces until the framework's GUI shuts down, so that nothing of them outlives
    the framework; a later start parses them again. */
class BrandTypefaceStore : private juce::DeletedAtShutdown
{
public:
    ~BrandTypefaceStore() override { clearSingletonInstance(); }

    juce::Typeface::Ptr get (BrandFace face)
    {
        const std::scoped_lock lock (mutex);
        auto& slot = faces[(size_t) face];
        if (slot == nullptr)
            slot = makeFace (face);
        return slot;
    }

    JUCE_DECLARE_SINGLETON (BrandTypefaceStore, false)

private:
    std::mutex mutex;
    std::array<juce::Typeface::Ptr, 4> faces;
};

JUCE_IMPLEMENT_SINGLETON (BrandTypefaceStore)
} // namespace

juce::Typeface::Ptr brandTypeface (BrandFace face)
{
    return BrandTypefaceStore::getInstance()->get (face);
}

} // namespace gantrook::rewrite::shell
