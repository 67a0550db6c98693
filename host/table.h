// The names table, shared inside the host library: detect.cpp holds it (with
// the cell tables its rows point to), host.cpp reads it.
#pragma once

#include "icvkit/host.h"

#include <span>

namespace icvkit_host {

std::span<const icvkit_encoding> table();

} // namespace icvkit_host
