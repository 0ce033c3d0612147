/*
 * Exercises the registry in which the instances of one process find each other and settle who is
 * the Hub. Tests enter an instance through a helper that returns its registration, role and chosen
 * Hub together, and then act on the entry through that registration: publish() changes its role,
 * claimName() takes a name for it and reset() removes it. Role 0 counts as a live Hub, roles 1 and
 * 2 do not. Each test starts with a fresh registry, declared before the registrations that point
 * back to it, so it outlives them.
 */
#include <engine/hub/SharedSessionRegistry.h>

#include <gtest/gtest.h>

using gantrook::rewrite::engine::SharedSessionRegistry;

namespace
{
struct NamedEndpoint final : SharedSessionRegistry::HubEndpoint
{
    explicit NamedEndpoint (std::string labelIn) : label (std::move (labelIn)) {}
    std::string instanceLabel() const override { return label; }
    std::string label;
};

struct Joined
{
    SharedSessionRegistry::Registration registration;
    // -1 is neither of the roles the tests expect from join(), so an output left unwritten fails
    // the role checks.
    int32_t role = -1;
    std::string hubProjectId;
};

Joined join (SharedSessionRegistry& registry, const std::string& name, NamedEndpoint* endpoint, bool mayBecomeHub = true)
{
    Joined joined;
    // Seeded with a wrong value so that the checks for an empty id prove join() clears it when it
    // names no Hub. Starting from an empty string, they would pass even if join() never touched
    // it.
    joined.hubProjectId = "stale";
    joined.registration = registry.join (name, endpoint, joined.role, joined.hubProjectId, mayBecomeHub);
    return joined;
}
} // namespace

TEST (SessionRegistryEntries, TheFirstAudioInstanceBecomesTheHubAndLaterOnesWorkWithIt)
{
    SharedSessionRegistry registry;
    NamedEndpoint a ("A"), b ("B"), c ("C");

    // With mayBecomeHub false, even the first entry gets role 1 and the Hub role stays open for
    // the next instance.
    const auto midiFirst = join (registry, "midi", &c, false);
    EXPECT_EQ (midiFirst.role, 1) << "a MIDI instance always contributes";
    EXPECT_EQ (midiFirst.hubProjectId, "");

    const auto hub = join (registry, "project-a", &a);
    EXPECT_EQ (hub.role, 0);
    EXPECT_EQ (hub.hubProjectId, "");

    // Not const, unlike its neighbours, because publish() below changes the entry through this
    // registration.
    auto second = join (registry, "project-b", &b);
    EXPECT_EQ (second.role, 1) << "any project: the process has a Hub";
    EXPECT_EQ (second.hubProjectId, "project-a");
    EXPECT_EQ (registry.liveHubCount(), 1);

    // A second Hub makes the choice ambiguous for the next instance.
    registry.publish (second.registration, "project-b", 0, &b);
    EXPECT_EQ (registry.liveHubCount(), 2);
    const auto third = join (registry, "project-c", &c);
    EXPECT_EQ (third.role, 1);
    EXPECT_EQ (third.hubProjectId, "") << "two live Hubs: no Hub chosen";

    // Giving up the Hub role removes the entry from the live Hubs.
    registry.publish (second.registration, "project-b", 2, &b);
    EXPECT_EQ (registry.liveHubCount(), 1);
    EXPECT_FALSE (registry.visitByName ("project-b", [] (auto&, uint64_t) { FAIL() << "not a live Hub"; }));

    // Filled in only by the visitor, so the later comparison proves that it ran, and on the right
    // endpoint.
    std::string visited;
    EXPECT_TRUE (registry.visitByName ("project-a", [&] (SharedSessionRegistry::HubEndpoint& endpoint, uint64_t id) {
        visited = endpoint.instanceLabel();
        EXPECT_EQ (id, hub.registration.id());
    }));
    EXPECT_EQ (visited, "A");
}

// A Hub of a build with other operations may lack what this build would call on it.
TEST (SessionRegistryEntries, AHubOfABuildWithOtherOperationsIsNeitherCountedListedNorVisited)
{
    struct OtherBuildEndpoint final : SharedSessionRegistry::HubEndpoint
    {
        // Derived from the registry's own constant, so the revisions still differ after that
        // constant is raised.
        uint32_t interfaceRevision() const override { return SharedSessionRegistry::hubEndpointRevision + 1; }
        std::string instanceLabel() const override { return "other build"; }
    };

    SharedSessionRegistry registry;
    OtherBuildEndpoint other;
    Joined otherHub;
    // Joins directly, since the helper accepts only a NamedEndpoint.
    otherHub.registration = registry.join ("project-old", &other, otherHub.role, otherHub.hubProjectId, true);
    ASSERT_EQ (otherHub.role, 0);

    EXPECT_EQ (registry.liveHubCount(), 0);
    EXPECT_FALSE (registry.visitByName ("project-old", [] (auto&, uint64_t) { FAIL() << "another build's Hub"; }));
    std::string found;
    EXPECT_FALSE (registry.visitSingleLiveHub ([] (auto&, uint64_t) { FAIL() << "another build's Hub"; }, found));

    NamedEndpoint own ("own");
    const auto next = join (registry, "project-new", &own);
    EXPECT_EQ (next.role, 0) << "this build's first audio instance leads its own instances";
    EXPECT_EQ (registry.liveHubCount(), 1);
    EXPECT_TRUE (registry.visitSingleLiveHub ([] (auto&, uint64_t) {}, found));
    EXPECT_EQ (found, "project-new");
}

TEST (SessionRegistryEntries, ANameIsClaimedOnlyWhenNoOtherEntryHoldsIt)
{
    SharedSessionRegistry registry;
    NamedEndpoint a ("A");
    auto hub = join (registry, "project-a", &a);
    auto contributor = join (registry, "project-b", nullptr);

    EXPECT_TRUE (registry.claimName (contributor.registration, "project-b")) << "its own current name";
    EXPECT_FALSE (registry.claimName (contributor.registration, "project-a"));
    EXPECT_FALSE (registry.claimName (contributor.registration, ""));
    // The entry with the given id is left out of the search: "project-a" is taken for the
    // contributor, yet not for the Hub that holds it.
    EXPECT_TRUE (registry.isNameHeldByOther ("project-a", contributor.registration.id()));
    EXPECT_FALSE (registry.isNameHeldByOther ("project-a", hub.registration.id()));

    // An entry without an endpoint holds its name all the same.
    SharedSessionRegistry::Registration unregistered;
    EXPECT_FALSE (registry.claimName (unregistered, "project-b"));
    // Claiming a free name with an empty registration also enters it in the registry, as its owner
    // shows.
    EXPECT_TRUE (registry.claimName (unregistered, "project-c"));
    EXPECT_EQ (unregistered.owner(), &registry);

    hub.registration.reset();
    EXPECT_TRUE (registry.claimName (contributor.registration, "project-a")) << "the holder has left";
}

TEST (SessionRegistryEntries, EntryIdsKeepRisingAndRegistrationsMoveToAnotherRegistry)
{
    SharedSessionRegistry first, second;
    auto joined = join (first, "p", nullptr);
    const auto firstId = joined.registration.id();

    joined.registration.reset();
    // Resetting a registration that is already empty must do no harm.
    joined.registration.reset();
    EXPECT_EQ (joined.registration.owner(), nullptr);
    // The name is the same as before but the id is not reused, so an old id cannot match a newer
    // entry.
    EXPECT_GT (join (first, "p", nullptr).registration.id(), firstId);

    auto moved = join (first, "q", nullptr);
    // Publishing to another registry takes the entry out of the first one, which frees "q" there.
    second.publish (moved.registration, "q", 1, nullptr);
    EXPECT_EQ (moved.registration.owner(), &second);
    EXPECT_TRUE (first.claimName (joined.registration, "q")) << "its entry in the first registry is gone";

    // Moving empties the source, so one registration alone speaks for the entry.
    SharedSessionRegistry::Registration taken (std::move (moved.registration));
    EXPECT_EQ (moved.registration.owner(), nullptr);
    EXPECT_EQ (taken.owner(), &second);
}
