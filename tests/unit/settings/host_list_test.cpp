// Looking up many names at once: answers in order, in parallel up to the bound.
#include "settings/host_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// A resolver that holds every call until `wanted` calls are in at once (or a generous while has
// passed, so a serial lookup fails the test instead of hanging it), and notes the most in at once.
struct Gate_Resolver {
    explicit Gate_Resolver(std::size_t at_once) : wanted(at_once) {}
    std::size_t wanted;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t inside = 0, most = 0;

    std::optional<std::string> operator()(const std::string &name) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++inside);
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(3), [&] { return most >= wanted; });
        --inside;
        if (name == "boom") throw std::runtime_error("resolver failed");
        if (name.rfind("none", 0) == 0) return std::nullopt;
        return "10.0.0." + name.substr(1);
    }
};

TEST(ResolveNames, AnswersInOrderWithUpToTheBoundAtOnce) {
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i) names.push_back("n" + std::to_string(i));
    names[6] = "none7";
    names[9] = "boom";
    Gate_Resolver gate(8);
    const auto answers = resolve_names(
        names, [&](const std::string &n) { return gate(n); }, 8);
    ASSERT_EQ(answers.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == 6 || i == 9)
            EXPECT_FALSE(answers[i]) << names[i];
        else
            EXPECT_EQ(answers[i], "10.0.0." + std::to_string(i + 1));
    }
    EXPECT_EQ(gate.most, 8U);  // parallel, and never past the bound

    Gate_Resolver one(1);
    EXPECT_TRUE(resolve_names({}, [&](const std::string &n) { return one(n); }).empty());
}

TEST(ResolveWithSystem, NumericTextIsNoName) {
    // The short forms that the C library reads as addresses never pass for a name's address.
    for (const char *text : {"10.1", "167772161", "0x0a.0.0.1", "10.0.0.1"})
        EXPECT_FALSE(resolve_with_system(text)) << text;
}

}  // namespace
