/*
 * Raises the descriptor limit first, because the connection limit is derived from the result, then
 * sets the allocator's threshold and logs the outcome.
 */
#include "processsettings.h"

#include "allocator.h"
#include "descriptorlimit.h"
#include "logging.h"

#include <algorithm>

std::size_t connectionLimitFor(std::size_t descriptorLimit)
{
    constexpr std::size_t Reserve = 256;
    constexpr std::size_t Most = 1 << 20;
    // 1024 descriptors give 1024 - 256 = 768 connections. With 100, both terms are 100, so the
    // unsigned difference is 0 instead of wrapping, and the floor of 64 applies.
    return std::max<std::size_t>(64, std::min(descriptorLimit, Most) - std::min(descriptorLimit, Reserve));
}

TProcessSettings applyProcessSettings()
{
    TProcessSettings settings;
    settings.descriptorLimit = raiseDescriptorLimit();
    settings.connectionLimit = connectionLimitFor(settings.descriptorLimit);
    settings.largeBlockBytes = LargeBlockBytes;
    settings.largeBlocksApart = mapLargeBlocksApart(LargeBlockBytes);
    qCInfo(lcNet, "%zu descriptors, %zu connections read at once; blocks from %zu bytes %s", settings.descriptorLimit,
        settings.connectionLimit, settings.largeBlockBytes,
        settings.largeBlocksApart ? "mapped apart" : "where the allocator puts them");
    return settings;
}
