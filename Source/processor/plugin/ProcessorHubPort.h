#pragma once

#include "PluginProcessor.h"

namespace gantrook::rewrite
{
/** What this instance offers the other instances of its process while it is their Hub. Every
    operation runs on the visiting instance's thread with the registry's mutex held. */
class PluginProcessor::HubPort final : public engine::SharedSessionRegistry::HubEndpoint
{
public:
    using HubChunk = engine::SharedSessionRegistry::HubChunk;
    using HubFileOffer = engine::SharedSessionRegistry::HubFileOffer;
    using HubAttachment = engine::SharedSessionRegistry::HubAttachment;

    explicit HubPort (PluginProcessor& owner) : processor (owner) {}

    /** The instance's session id: what the other instances of the project show of their Hub. */
    std::string instanceLabel() const override;

    uint16_t allocateSendStreamId() override;
    uint16_t reserveSendStreamId (uint16_t requested, const std::string& ownerToken) override;
    bool acceptsSpokeCapture (uint16_t streamId) const override;
    bool isInSession() const override;
    void registerStreamLabel (uint16_t streamId, uint8_t streamType, const std::string& name) override;
    bool holdsOwnChunk (const HubChunk& chunk) const override;
    bool takeContribution (HubChunk chunk) override;
    uint64_t postMessage (uint64_t sender, int32_t kind, const std::string& author, const std::string& text,
                          int32_t bar, bool localOnly) override;
    void readMessagesSince (uint64_t& mark, uint64_t reader, std::vector<engine::HubMessage>& out) override;
    /** Drawn from the registry's counter on first use, so that building an instance without a
        message loop never meets the registry. */
    uint64_t instanceId() const override;
    bool copyLane (int32_t slot, uint16_t stream, uint8_t kind, const std::function<bool (const HubChunk&)>& wants,
                   const std::function<void (HubChunk)>& take) override;

    // The editor's listing of the Hub's streams (ProcessorLaneData.cpp).
    bool listStoreKeys (int slot, std::vector<engine::SharedSessionRegistry::HubKey>& out) const override;
    std::string slotName (int slot) const override;
    std::string streamLabel (int slot, uint16_t streamId, uint8_t streamType) const override;
    uint64_t streamListingGeneration() const override;
    bool listPeerLinks (std::vector<engine::SharedSessionRegistry::HubPeerLink>& out) const override;

    // Attachments (ProcessorAttachments.cpp).
    uint64_t attachmentRevision() const override;
    bool offerAttachment (uint64_t owner, const std::string& sender, const HubFileOffer& offer, HubFileOffer& accepted) override;
    void listAttachments (std::vector<HubAttachment>& out) override;
    uint32_t takeFileParts (uint16_t stream, std::vector<HubChunk> parts, uint32_t& put) override;
    void readFileParts (int32_t slot, uint16_t stream, int32_t first, int32_t count, std::vector<HubChunk>& out) override;
    uint32_t countFileParts (int32_t slot, uint16_t stream) const override;

    static HubFileOffer toHubOffer (const engine::FileOffer& offer);
    static engine::FileOffer toFileOffer (const HubFileOffer& offer);

    static HubChunk toHubChunk (const engine::Chunk& chunk);
    static engine::Chunk toOwnChunk (const HubChunk& chunk);

private:
    std::set<uint16_t> streamIdsInUse() const;

    PluginProcessor& processor;
    mutable std::atomic<uint64_t> drawnInstanceId { 0 };
};
} // namespace gantrook::rewrite
