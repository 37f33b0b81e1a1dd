/*
 * Writes the truth text to path plus ".new", then renames it over path only if writing and closing
 * both succeeded; an empty path or a failed open does nothing.
 */
#include "TruthFile.h"

#include <cstdio>

namespace sim {

void writeTruth(const std::string &path, const DeviceModel &model)
{
    if (path.empty())
        return;
    const std::string temporary = path + ".new";
    std::FILE *f = std::fopen(temporary.c_str(), "w");
    if (!f)
        return;
    const std::string text = truthText(model.truth(), model.packets());
    const bool written = std::fputs(text.c_str(), f) >= 0;
    if (std::fclose(f) == 0 && written)
        std::rename(temporary.c_str(), path.c_str());
}

} // namespace sim
