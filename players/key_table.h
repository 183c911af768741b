// SPDX-License-Identifier: MIT
// The entry type of every key table: the command loop's and the three players'.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>

// A key's value (each table says how keys are folded to it) and its action on
// the table's state. needs is for the command loop: what must be there first.
template <typename State>
struct KeyEntry {
    int key;
    void (*run)(State&);
    int needs = 0;
};

// The entry for key in a table (an array or a span of entries), or null when
// the table has none.
template <typename Table>
auto find_key(const Table& table, int key) -> decltype(&*std::begin(table)) {
    for (const auto& k : table)
        if (k.key == key) return &k;
    return nullptr;
}

// Tables end to end as one, for a table with entries a template makes (the
// sample pads' keys).
template <typename State, size_t... N>
constexpr std::array<KeyEntry<State>, (N + ...)> join_keys(const std::array<KeyEntry<State>, N>&... parts) {
    std::array<KeyEntry<State>, (N + ...)> all{};
    auto at = all.begin();
    ((at = std::copy(parts.begin(), parts.end(), at)), ...);
    return all;
}
