#pragma once
// Builds small zip packages in memory for tests: stored entries only, optionally flagged as UTF-8
// names. Enough to make the packages an install test downloads.

#include <string>
#include <vector>

namespace nv {

struct ZipWriterEntry {
    std::string name;   // as stored (use '/' between folders; a trailing '/' makes a folder entry)
    std::string bytes;  // the file's content
};

// A zip archive of the entries, in order.
std::string MakeStoredZip(const std::vector<ZipWriterEntry>& entries, bool utf8Names = true);

}  // namespace nv
