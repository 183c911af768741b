// SPDX-License-Identifier: MIT
// The printer: a raw byte stream to the print spooler (lp -o raw), or straight
// to the device file VINYLOX_PRINTER names.
#pragma once
#include <cstddef>
#include <cstdint>

// Hands the bytes over as one job. False when they could not be handed over.
bool printer_send(const uint8_t* bytes, size_t n);
