#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Sets (or, for std::nullopt, removes) environment variables for a scope and restores the
// previous values afterwards. Tests only: setenv is not safe while other threads read the
// environment.
class ScopedEnvironment
{
public:
    using Assignment = std::pair<std::string, std::optional<std::string>>;
    using Assignments = std::vector<Assignment>;

    // A braced list of assignments has a constructor of its own: with only the vector's, a list
    // of one pair is ambiguous to GCC (the pair's two texts also read as an iterator range).
    explicit ScopedEnvironment (std::initializer_list<Assignment> assignments) : ScopedEnvironment (Assignments (assignments)) {}

    explicit ScopedEnvironment (const Assignments& assignments)
    {
        for (const auto& [name, value] : assignments)
        {
            const char* previous = std::getenv (name.c_str());
            saved.emplace_back (name, previous == nullptr ? std::nullopt : std::optional<std::string> (previous));
            apply (name, value);
        }
    }

    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            apply (it->first, it->second);
    }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    static void apply (const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            setenv (name.c_str(), value->c_str(), 1);
        else
            unsetenv (name.c_str());
    }

    Assignments saved;
};
