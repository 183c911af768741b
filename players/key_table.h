// SPDX-License-Identifier: MIT
// The entry type of every key table: the command loop's and the three players'.
#pragma once
#include <cstddef>

// A key's value (each table says how keys are folded to it) and its action on
// the table's state. needs is for the command loop: what must be there first.
template <typename State>
struct KeyEntry {
    int key;
    void (*run)(State&);
    int needs = 0;
};

// The entry for key, or null when the table has none.
template <typename State, size_t N>
const KeyEntry<State>* find_key(const KeyEntry<State> (&table)[N], int key) {
    for (const KeyEntry<State>& k : table)
        if (k.key == key) return &k;
    return nullptr;
}
