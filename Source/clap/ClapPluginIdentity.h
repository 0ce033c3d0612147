#pragma once

namespace gantrook::rewrite::clap
{
/** What a host reads about a CLAP module before it creates an instance. Every
    module defines pluginIdentity() from its build configuration (see
    vantrope_add_clap); all strings are UTF-8. */
struct PluginIdentity
{
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // ends with a null pointer
};

const PluginIdentity& pluginIdentity() noexcept;
} // namespace gantrook::rewrite::clap
