#pragma once

#include "PluginProcessor.h"

namespace gantrook::rewrite
{
/** What this instance offers the other instances of its process while it is their Hub. */
class PluginProcessor::HubPort final : public engine::SharedSessionRegistry::HubEndpoint
{
public:
    explicit HubPort (PluginProcessor& owner) : processor (owner) {}

    /** The display name and the log tag, e.g. "Alex (HUB:1a2b)". */
    std::string instanceLabel() const override;

private:
    PluginProcessor& processor;
};
} // namespace gantrook::rewrite
