// SPDX-License-Identifier: MIT
#include "platform/printer.h"

// Not yet connected to a spooler: nothing can be handed over.
bool printer_send(const uint8_t*, size_t) { return false; }
