/*
 * Calls the test module's entry and factory functions directly to check what the module says about
 * itself and which requests it turns down. The tests take the module from one loading helper and
 * stop if it is null. Factory, descriptor and instance pointers are used only while that module
 * object lives. Where an instance is created, a bare host structure stands in for a full host. The
 * last test moves the entry's init count and has to put it back before the module is released.
 */
#include "ClapTestHost.h"

#include <gtest/gtest.h>

namespace claptest
{
namespace
{
// A failed load is recorded here but does not stop the test, so callers assert the result again
// before they dereference it.
std::unique_ptr<ClapModule> loadModule (const char* path)
{
    std::string error;
    auto module = ClapModule::load (path, error);
    EXPECT_NE (module, nullptr) << path << ": " << error;
    return module;
}

// The list has no count: a null pointer ends it, and a null list gives an empty vector. Copying
// into strings lets the test compare text instead of addresses.
std::vector<std::string> featuresOf (const abi::PluginDescriptor& descriptor)
{
    std::vector<std::string> features;

    for (auto* feature = descriptor.features; feature != nullptr && *feature != nullptr; ++feature)
        features.emplace_back (*feature);

    return features;
}

// Fields other than the version and name stay value-initialised, so the host offers nothing more.
abi::Host hostOfVersion (abi::Version version)
{
    abi::Host host {};
    host.clapVersion = version;
    host.name = "bare host";
    return host;
}
} // namespace

TEST (ClapDescriptor, TestModuleCarriesItsConfiguredIdentity)
{
    const auto module = loadModule (VANTROPE_CLAP_TEST_MODULE);
    ASSERT_NE (module, nullptr);

    const auto* descriptor = module->descriptor();
    ASSERT_NE (descriptor, nullptr);
    EXPECT_EQ (descriptor->clapVersion.major, 1u);
    EXPECT_EQ (descriptor->clapVersion.minor, 2u);
    EXPECT_EQ (descriptor->clapVersion.revision, 7u);
    EXPECT_STREQ (descriptor->id, "com.halvecrest.vantrope.test-processor");
    EXPECT_STREQ (descriptor->name, "Vantrope Test Processor");
    EXPECT_STREQ (descriptor->vendor, "Halvecrest LLC");
    EXPECT_STREQ (descriptor->url, "https://halvecrest.com/test-processor");
    EXPECT_STREQ (descriptor->manualUrl, "https://halvecrest.com/test-processor/manual");
    EXPECT_STREQ (descriptor->supportUrl, "");
    EXPECT_STREQ (descriptor->version, "1.2.3");
    // Quotes and a multi-byte character survive the trip through the build.
    EXPECT_STREQ (descriptor->description, "Logs what it hears \"as is\" \xE2\x80\x94 for tests.");
    EXPECT_EQ (featuresOf (*descriptor), (std::vector<std::string> { "audio-effect", "utility" }));
}

TEST (ClapEntry, OffersOnePluginThroughThePluginFactoryOnly)
{
    const auto module = loadModule (VANTROPE_CLAP_TEST_MODULE);
    ASSERT_NE (module, nullptr);

    const auto& entry = module->entry();
    EXPECT_EQ (entry.getFactory ("clap.preset-discovery-factory/2"), nullptr);
    EXPECT_EQ (entry.getFactory (nullptr), nullptr);

    const auto* factory = module->factory();
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (factory->getPluginCount (factory), 1u);
    // With a count of 1 only index 0 is valid, so 1 is the first index past the end.
    EXPECT_EQ (factory->getPluginDescriptor (factory, 1), nullptr);
}

TEST (ClapEntry, RefusesToCreateForAnUnknownIdOrAnOlderHost)
{
    const auto module = loadModule (VANTROPE_CLAP_TEST_MODULE);
    ASSERT_NE (module, nullptr);
    const auto* factory = module->factory();
    const auto* id = module->descriptor()->id;

    // 1.0.0 is older than the 1.2.7 in the module's descriptor and is still accepted below, while
    // 0.16.0 is refused.
    const auto current = hostOfVersion ({ 1, 0, 0 });
    const auto prerelease = hostOfVersion ({ 0, 16, 0 });

    // Each of these four calls spoils one argument and keeps the others good, so a null result can
    // be pinned on that argument.
    EXPECT_EQ (factory->createPlugin (factory, &current, "com.halvecrest.someone-else"), nullptr);
    EXPECT_EQ (factory->createPlugin (factory, &current, nullptr), nullptr);
    EXPECT_EQ (factory->createPlugin (factory, nullptr, id), nullptr);
    EXPECT_EQ (factory->createPlugin (factory, &prerelease, id), nullptr);

    // A host without any extension still gets a working instance.
    const auto* plugin = factory->createPlugin (factory, &current, id);
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->init (plugin));
    EXPECT_EQ (plugin->descriptor, module->descriptor());
    plugin->destroy (plugin);
}

TEST (ClapEntry, CountsMatchedInitAndDeinitCalls)
{
    const auto module = loadModule (VANTROPE_CLAP_TEST_MODULE);
    ASSERT_NE (module, nullptr);
    const auto& entry = module->entry();

    // The loaded module already holds one init, so the count runs 1, 2, 1 here, then 0 after the
    // second deinit and 1 again at the end.
    ASSERT_TRUE (entry.init (VANTROPE_CLAP_TEST_MODULE));
    entry.deinit();
    EXPECT_NE (entry.getFactory (abi::pluginFactoryId), nullptr) << "still initialised once";

    entry.deinit();
    EXPECT_EQ (entry.getFactory (abi::pluginFactoryId), nullptr) << "no longer initialised";

    ASSERT_TRUE (entry.init (VANTROPE_CLAP_TEST_MODULE)); // for the module's own deinit at the end
}
} // namespace claptest
